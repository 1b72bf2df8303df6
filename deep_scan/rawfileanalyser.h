// The carving analysers' base and the process-wide list of all of them, in
// which code outside the scan looks an analyser up by its extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CRawFileInfo;
class iDevice;

// Identify always receives a unit of this many bytes.
constexpr size_t kRawUnitBytes = 512;

class IRawFileAnalyser {
public:
    explicit IRawFileAnalyser(int ownType = -1) : m_ownType(ownType) {}
    virtual ~IRawFileAnalyser() = default;

    // Walks the file from info->m_startSector on the device, stores its length
    // in info->m_size (0: none found) and may refine info->m_type. The base
    // has no walk: the header gave the size.
    virtual bool ComputeSize(CRawFileInfo* info, iDevice* device) {
        (void)info;
        (void)device;
        return true;
    }
    // The header test on the first kRawUnitBytes bytes of a candidate: on a
    // match stores the type (and the size where the header holds it) and
    // answers true; otherwise answers false and changes nothing (unless the
    // analyser says otherwise). Never reads the device.
    virtual bool Identify(const uint8_t* unit, CRawFileInfo* info) = 0;
    // False for an analyser whose Identify answers false whatever the bytes:
    // it cannot confirm a file of its type.
    [[nodiscard]] virtual bool HasHeaderTest() const { return true; }
    // Upper-case extension without the dot.
    [[nodiscard]] virtual std::string GetExtension() const = 0;

    [[nodiscard]] int GetOwnType() const { return m_ownType; }

protected:
    int m_ownType;
};

// The 46 analysers, one instance each, in their fixed order (the first match
// of a lookup by extension wins). Built on first use, safe from any thread.
const std::vector<IRawFileAnalyser*>& GetRawFileAnalysers();

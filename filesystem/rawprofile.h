// The entry record of a carved file, or of a folder, of the carved-files
// tree: no times, no partition geometry, one run of absolute sectors.
#pragma once

#include <atomic>
#include <cstdint>

#include "filesystem/profile.h"

class CRawFileInfo;

// The saved form keeps the name length with its NUL in 8 bits.
constexpr size_t kMaxRawNameBytes = 254;

class CRawProfile : public CProfileBase {
public:
    static CRawProfile* Create();
    ~CRawProfile() override;

    // Size and one run {start sector, ceil(size / 512)} from a carved file.
    void SetFoundFile(const CRawFileInfo* file);
    // The builder's name setter (the virtual SetName slot does nothing for
    // this kind): keeps a copy of at most kMaxRawNameBytes bytes, cut at a
    // character boundary, and sets the category from the (empty) extension
    // text, which makes it "other".
    void SetFileName(const char* name);
    void SetAttributes(uint16_t attributes) { m_attributes = attributes; }
    void SetStatus(uint8_t status) { m_status.store(status); }

    FILETIME* GetCreationTime(FILETIME* out) const override;
    FILETIME* GetWriteTime(FILETIME* out) const override;
    FILETIME* GetAccessTime(FILETIME* out) const override;
    [[nodiscard]] int64_t GetRecordSector() const override { return 0; }
    [[nodiscard]] IDataRunList* CreateDataRunList() const override;
    [[nodiscard]] int GetValidFields() const override { return 0x1C7; }
    [[nodiscard]] int64_t GetBaseLBA() const override { return 0; }
    [[nodiscard]] uint8_t GetSectorsPerCluster() const override { return 0; }
    void SetName(const char*) override {}
    void SetCategory(int) override {}
    int Save(IRSData* store) override;
    [[nodiscard]] PROFILE_KIND GetKind() const override { return PROFILE_KIND_RAW; }
    int Load(IRSData* store) override;

    // A file of unknown size whose bytes were proven to an end before the
    // size it was listed with (a picture that ends before where the next
    // carved file starts): that length becomes its size, listed, copied and
    // saved (its run keeps the sectors it was carved with). 0: none. Set
    // before the proof; read from any thread.
    void SetProvenLength(uint64_t length) { m_provenLength.store(length); }
    [[nodiscard]] uint64_t GetProvenLength() const { return m_provenLength.load(); }
    [[nodiscard]] int64_t GetSize() const override {
        const uint64_t own = m_provenLength.load();
        return own ? static_cast<int64_t>(own) : m_size;
    }

    void SetSpare1(int value) { m_spare1 = value; }
    [[nodiscard]] int GetSpare1() const { return m_spare1; }
    void SetSpare2(void* value) { m_spare2 = value; }
    [[nodiscard]] void* GetSpare2() const { return m_spare2; }

private:
    CRawProfile();

    int m_spare1 = 0;
    void* m_spare2 = nullptr;
    std::string m_extension;  // always empty: the source of the category code
    std::atomic<uint64_t> m_provenLength{0};
    RunStorePtr m_runs;
};

// A whole NTFS search over any disk bytes: evidence from every block (boot
// sectors, restart pages, INDX blocks, FILE records, $AttrDef and $UpCase
// sectors), the evaluation, the saved evidence read back, and the tree of
// each volume that is found.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deep_scan/ntfssearchcontroller.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "filesystem/searchedpartitioninfo.h"
#include "fuzz/fuzzsupport.h"
#include "tools/api/irsdata.h"
#include "tools/api/rsexception.h"
#include "tools/api/searchstatistics.h"

namespace {

// The evidence lists in memory, as a saved scan would hold them.
class BytesStore : public IRSData {
public:
    bool IsValid() override { return true; }
    bool Open(const char*, bool) override { return true; }
    void Close() override {}
    bool WriteHeader(const CRSFileHeader&) override { return true; }
    bool ReadHeader(CRSFileHeader&) override { return false; }
    int GetVersion() override { return RS_FILE_VERSION; }
    bool SetVersion(int) override { return true; }
    bool SetDescription(const char*) override { return true; }
    bool GetDescription(char*, int) override { return false; }
    bool OpenSection(const RSGuid*) override {
        m_at = 0;
        return true;
    }
    void CloseSection() override {}
    uint32_t GetSectionSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    bool Read(void* buffer, uint32_t n) override {
        if (n > m_bytes.size() - m_at) throw CRSException(RS_ERR_SHORT_READ);
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return true;
    }
    bool Write(const void* buffer, uint32_t n) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        m_bytes.insert(m_bytes.end(), p, p + n);
        return true;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // The first byte picks the sector size; small inputs stand for the start
    // of a disk, the rest of a block is zeros.
    const uint32_t bps = (data[0] & 1) ? 4096 : 512;
    CMemoryDevice dev(fuzzsupport::SectorBytes(data + 1, size - 1, bps, 8), bps);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = bps;
    db->m_scanPaused = 0;

    CNTFSSearchController controller;
    std::vector<CSearchedPartitionInfo*> found;
    fuzzsupport::SearchInBlocks(controller, dev, bps, found);

    BytesStore store;
    controller.Save(&store);
    CNTFSSearchController loaded;
    store.OpenSection(&RS_SECTION_CONTROLLERS);
    loaded.Load(&store);

    fuzzsupport::BuildTreesAndFree(loaded, dev, found);
    db->m_bytesPerSector = 512;
    return 0;
}

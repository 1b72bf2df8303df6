// A whole NTFS search over any disk bytes: evidence from every block (boot
// sectors, restart pages, INDX blocks, FILE records, $AttrDef and $UpCase
// sectors), the evaluation, the saved evidence read back, and the tree of
// each volume that is found.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/searchedpartitioninfo.h"
#include "deep_scan/searchstatistics.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/node.h"
#include "recovery/rsdata.h"
#include "recovery/rsexception.h"

namespace {

class BytesDevice : public iDevice {
public:
    BytesDevice(std::vector<uint8_t> bytes, uint32_t bps) : m_bytes(std::move(bytes)), m_bps(bps) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (!buffer || count == 0 || bps != m_bps || !IsReadSizeSane(count, bps)) return false;
        const uint64_t total = m_bytes.size() / bps;
        if (first >= total) return false;
        const uint64_t n = count < total - first ? count : total - first;
        std::memcpy(buffer, m_bytes.data() + first * bps, n * bps);
        std::memset(static_cast<uint8_t*>(buffer) + n * bps, 0, (count - n) * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / m_bps; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_bps;
};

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
    std::vector<uint8_t> bytes(data + 1, data + size);
    bytes.resize((bytes.size() + bps - 1) / bps * bps + 8 * bps, 0);
    BytesDevice dev(std::move(bytes), bps);
    CDataBase* db = CDataBase::GetInstance();
    db->m_bytesPerSector = bps;
    db->m_scanPaused = 0;

    CNTFSSearchController controller;
    CSearchStatistics stats;
    controller.SetDevice(&dev);
    controller.SetBlockSize(1000);
    controller.BeginScan();
    const uint64_t total = dev.GetSectorCount();
    std::vector<uint8_t> block(1000 * bps);
    for (uint64_t first = 0; first < total; first += 1000) {
        const uint64_t count = total - first < 1000 ? total - first : 1000;
        dev.Read(block.data(), first, count, bps);
        controller.ProcessSectors(block.data(), first, count, &stats);
    }
    controller.EndScan(nullptr);
    controller.SetDevice(nullptr);
    std::vector<CSearchedPartitionInfo*> found;
    controller.CollectFoundPartitions(found, &dev);

    BytesStore store;
    controller.Save(&store);
    CNTFSSearchController loaded;
    store.OpenSection(&RS_SECTION_CONTROLLERS);
    loaded.Load(&store);

    size_t built = 0;
    for (CSearchedPartitionInfo* p : found) {
        if (built++ < 3) {
            CNode* root = loaded.BuildFileTree(p, &dev, nullptr);
            if (root) DeleteNodeTree(root);
        }
    }
    for (CSearchedPartitionInfo* p : found) delete p;
    db->m_bytesPerSector = 512;
    return 0;
}

// The NTFS evidence a scan keeps, from damaged input: the first byte picks
// the reader (found-partition record, $MFT position or run of FILE records
// from a saved scan; $MFT or $MFTMirr position from a FILE record met on the
// disk), the rest is its input. A load ends in the store's exception or gives
// a record that saves again; nothing reads out of bounds, leaks or allocates
// from a forged count.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/mftinfo.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "tests/support/memoryrsdata.h"

namespace {

template <class Record>
void LoadAndSave(Record& record, CMemoryRSData& in) {
    try {
        while (true) {
            record.Load(&in);
            CMemoryRSData out;
            out.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
            record.Save(&out);
        }
    } catch (const CRSException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> rest(data + 1, data + size);
    CMemoryRSData in(RS_MODE_READ);
    in.AddSection(RS_SECTION_FOUND_PARTITIONS, rest);
    in.OpenSection(&RS_SECTION_FOUND_PARTITIONS);
    switch (data[0] % 4) {
        case 0: {
            CSearchedNTFSPartitionInfo record;
            LoadAndSave(record, in);
            break;
        }
        case 1: {
            CMFTInfo record;
            LoadAndSave(record, in);
            break;
        }
        case 2: {
            CFileRecordPos record;
            LoadAndSave(record, in);
            (void)record.Extend(record.GetStartSector() + 2 * record.GetCount());
            (void)IsClusterAtSector(record.GetStartSector(), record.GetCount(), rest.size(), data[0] >> 2);
            break;
        }
        default: {
            CDataBase::GetInstance()->m_bytesPerSector = (data[0] & 4) ? 4096 : 512;
            if (rest.empty()) break;
            CFileRecordBuffer record(rest.data(), static_cast<int>(rest.size()), 1);
            std::unique_ptr<CMFTInfo> mft = CMFTInfo::FromRecord(&record, 100);
            std::unique_ptr<CMFTMirrInfo> mirr = CMFTMirrInfo::FromRecord(&record, 102);
            CMetafileRecordInfo info;
            (void)info.FillFromBytes(rest.data(), static_cast<int>(rest.size()), 104);
            if (mft) (void)mft->GetFileRecordUnits();
            break;
        }
    }
    return 0;
}

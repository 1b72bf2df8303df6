// One FILE record from a disk, with its attributes: nothing that parses it
// may read outside the record, and a validation leaves its bytes as they were.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/attributelist.h"
#include "filesystem/datarun.h"
#include "filesystem/filerecord.h"
#include "filesystem/filerecordex.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfsmetafile.h"
#include "filesystem/volumelabelreader.h"

namespace {

// Every sector reads as a copy of the input record, so that extension
// records and non-resident lists come from the fuzzed bytes too.
class RecordEchoDevice : public iDevice {
public:
    explicit RecordEchoDevice(const std::vector<uint8_t>& record) : m_record(record) {}
    bool Read(void* buffer, uint64_t, uint64_t count, uint32_t bps) override {
        if (!IsReadSizeSane(count, bps)) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        const size_t total = static_cast<size_t>(count * bps);
        for (size_t i = 0; i < total; i += m_record.size())
            std::memcpy(out + i, m_record.data(), std::min(m_record.size(), total - i));
        return true;
    }
    uint64_t GetSectorCount() override { return 1ull << 32; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    const std::vector<uint8_t>& m_record;
};

const uint32_t kTypes[] = {kAttrStandardInformation, kAttrAttributeList, kAttrFileName, kAttrVolumeName,
                           kAttrData, kAttrIndexRoot, kAttrIndexAllocation, kAttrLoggedUtilityStream};

void ReadEveryField(const uint8_t* attr) {
    volatile uint64_t sink = 0;
    sink = sink + GetAttributeType(attr) + GetAttributeLength(attr) + IsAttributeResident(attr) +
           IsAttributeNamed(attr) + GetAttributeNameOffset(attr) + IsAttributeCompressed(attr) +
           IsAttributeEncrypted(attr) + GetResidentValueLength(attr) + GetResidentValueOffset(attr) +
           GetNamedResidentLength(attr) + GetAttributeFirstVcn(attr) + GetAttributeLastVcn(attr) +
           GetMappingPairsSize(attr) + GetAttributeAllocatedSize(attr) + GetAttributeRealSize(attr) +
           GetAttributeInitializedSize(attr) + GetStandardInformationFlags(attr) + GetFileNameParent(attr) +
           GetFileNameCreationTime(attr) + GetFileNameDataSize(attr) + GetFileNameFlags(attr) +
           GetFileNameLength(attr) + GetFileNameNamespace(attr) + GetFileNameUtf8(attr).size();
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the device's sector size; the rest is the record.
    const uint32_t bps = (data[0] & 1) ? 4096 : 512;
    CDataBase::GetInstance()->m_bytesPerSector = bps;
    std::vector<uint8_t> record(kFileRecordBytes, 0);
    std::memcpy(record.data(), data + 1, std::min(size - 1, record.size()));
    const int bytes = static_cast<int>(record.size());

    const std::vector<uint8_t> before = record;
    const bool valid = ValidateFileRecord(record.data(), bytes);
    if (record != before) __builtin_trap();
    (void)IsFileRecordHeaderValid(record.data(), bytes);
    (void)CountAttributes(record.data(), kAttrData);

    {
        const CFileRecordBuffer wrapper(record.data(), bytes, 1);
        if (wrapper.IsValid() != valid) __builtin_trap();
        if (wrapper.IsValid()) {
            for (uint32_t type : kTypes)
                for (int n = 0; n < 4; ++n)
                    if (const uint8_t* attr = wrapper.FindAttribute(type, n)) ReadEveryField(attr);
            CDataRunList runs;
            uint64_t realSize = 0;
            (void)CollectDataAttributeRuns(&wrapper, runs, 1, &realSize);
            DeleteDataRunList(runs);
            uint8_t spc = 0;
            (void)CalcSectorsPerClusterFromRecord(&wrapper, &spc);
            (void)GetMetafileNumber(&wrapper);
            (void)IsNTFSMetafileRecord(&wrapper);
            if (const uint8_t* data80 = wrapper.FindAttribute(kAttrData, 0))
                (void)CalcSectorsPerClusterFromAttribute(data80, static_cast<int>(GetAttributeLength(data80)));
        }
    }

    char label[kVolumeLabelBytes + 1] = {};
    label[kVolumeLabelBytes] = 0x7F;
    ExtractVolumeName(record.data(), label);
    if (label[kVolumeLabelBytes] != 0x7F || std::strlen(label) >= kVolumeLabelBytes) __builtin_trap();
    if (record != before) __builtin_trap();

    // Its attribute list and extension records, all read back from itself.
    const std::vector<uint8_t> echo = before;
    RecordEchoDevice device(echo);
    CDataRunList mftRuns;
    mftRuns.push_back(new CDataRun{16, 0, 1ull << 20});
    AttributeListRecords* list = LoadAttributeListRecords(record.data(), bytes, 0, 8, 0, &device, &mftRuns, 2);
    if (record != before) __builtin_trap();
    {
        CFileRecordEx ex(record.data(), static_cast<uint32_t>(bytes), 0, &device, list);
        for (int n = 0; n < 8; ++n)
            if (const uint8_t* attr = ex.FindAttribute(kAttrData, n)) ReadEveryField(attr);
    }
    if (record != before) __builtin_trap();
    DeleteAttributeList(list);
    DeleteDataRunList(mftRuns);
    return 0;
}

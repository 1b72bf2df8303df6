#include "recovery/devicepointerconverter.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "device/device.h"
#include "device/devicestruct.h"
#include "device/storagedescriptor.h"
#include "tools/api/irsdata.h"

// ---- DeviceFingerprint -----------------------------------------------------

DeviceFingerprint DeviceFingerprint::FromParts(const StorageDescriptor& descriptor, const uint8_t* sector0) {
    static_assert(StorageDescriptor::kSize == kSectorOffset);
    static_assert(kSectorOffset + kSectorSize == kSize);
    DeviceFingerprint f;
    const auto d = descriptor.ToBytes();
    std::copy(d.begin(), d.end(), f.bytes.begin());
    if (sector0) std::memcpy(f.bytes.data() + kSectorOffset, sector0, kSectorSize);
    std::fill_n(f.bytes.begin() + kTableOffset, kTableSize, uint8_t{0});
    return f;
}

DeviceFingerprint DeviceFingerprint::Of(CDevice* disk) {
    StorageDescriptor descriptor;
    uint8_t sector[kSectorSize] = {};
    if (disk) {
        if (!disk->GetDescriptor(&descriptor)) descriptor = StorageDescriptor{};
        if (!disk->Read(sector, 0, 1, kSectorSize)) std::memset(sector, 0, sizeof sector);
    }
    return FromParts(descriptor, sector);
}

bool DeviceFingerprint::IsBlank() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// ---- CDevicePointerConverter -----------------------------------------------

namespace {

DeviceFingerprint ReadFingerprint(IRSData* store) {
    DeviceFingerprint f;
    store->Read(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
    return f;
}

void WriteFingerprint(IRSData* store, const DeviceFingerprint& f) {
    store->Write(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
}

size_t LeadingMembers(const bool memberSet[PartitionStruct::kMemberCount]) {
    size_t n = 0;
    while (n < PartitionStruct::kMemberCount && memberSet[n]) ++n;
    return n;
}

// The drive letter and the first three label bytes, as the stored record
// holds them from offset 12.
bool SameLetterAndLabelStart(const PartitionStruct& a, const PartitionStruct& b) {
    return a.m_driveLetter == b.m_driveLetter && std::memcmp(a.m_label, b.m_label, 3) == 0;
}

}  // namespace

CDevicePointerConverter::CDevicePointerConverter(IRSData* store) : m_store(store) {}

size_t CDevicePointerConverter::CountFingerprintedMembers(const bool memberSet[PartitionStruct::kMemberCount]) {
    const size_t n = LeadingMembers(memberSet);
    return n == PartitionStruct::kMemberCount ? 0 : n;
}

int CDevicePointerConverter::WriteDevice(const DeviceStruct* device) {
    if (!device) return 0;
    m_store->OpenSection(&RS_SECTION_DEVICE);
    const auto record = device->ToBytes();
    m_store->Write(record.data(), static_cast<uint32_t>(record.size()));
    WriteFingerprint(m_store, DeviceFingerprint::Of(device->m_disk));
    m_store->CloseSection();
    return 1;
}

int CDevicePointerConverter::WritePartition(const PartitionStruct* partition) {
    if (!partition) return 0;
    m_store->OpenSection(&RS_SECTION_PARTITION);
    const auto record = partition->ToBytes();
    m_store->Write(record.data(), static_cast<uint32_t>(record.size()));
    const size_t members = partition->MemberCount();
    if (members < PartitionStruct::kMemberCount) {
        for (size_t i = 0; i < members; ++i)
            WriteFingerprint(m_store, DeviceFingerprint::Of(partition->m_members[i].m_disk));
    }
    m_store->CloseSection();
    return 1;
}

DeviceStruct* CDevicePointerConverter::ReadDevice(const std::vector<DeviceStruct*>& rows) {
    m_store->OpenSection(&RS_SECTION_DEVICE);
    uint8_t record[DeviceStruct::kStoredSize];
    m_store->Read(record, sizeof record);  // only the fingerprint is compared
    DeviceStruct* found = FindDevice(rows);
    m_store->CloseSection();
    return found;
}

std::unique_ptr<CPartitionMatch> CDevicePointerConverter::ReadPartition(const std::vector<PartitionStruct*>& list) {
    m_store->OpenSection(&RS_SECTION_PARTITION);
    uint8_t record[PartitionStruct::kStoredSize];
    m_store->Read(record, sizeof record);
    bool memberSet[PartitionStruct::kMemberCount] = {};
    const PartitionStruct stored = PartitionStruct::FromBytes(record, memberSet);
    auto match = std::make_unique<CPartitionMatch>();
    match->m_diskText.assign(stored.m_diskText, strnlen(stored.m_diskText, PartitionStruct::kDiskTextSize));
    match->m_partition = FindPartition(stored, memberSet, list);
    m_store->CloseSection();
    return match;
}

DeviceStruct* CDevicePointerConverter::FindDevice(const std::vector<DeviceStruct*>& rows) {
    return MatchDevice(ReadFingerprint(m_store), rows);
}

PartitionStruct* CDevicePointerConverter::FindPartition(const PartitionStruct& stored,
                                                        const bool memberSet[PartitionStruct::kMemberCount],
                                                        const std::vector<PartitionStruct*>& list) {
    const size_t fingerprinted = CountFingerprintedMembers(memberSet);
    std::vector<DeviceFingerprint> fingerprints;
    for (size_t i = 0; i < fingerprinted; ++i) fingerprints.push_back(ReadFingerprint(m_store));
    return MatchPartition(stored, LeadingMembers(memberSet), fingerprints, list);
}

DeviceStruct* CDevicePointerConverter::MatchDevice(const DeviceFingerprint& stored,
                                                   const std::vector<DeviceStruct*>& rows) {
    if (stored.IsBlank()) return nullptr;
    DeviceStruct* found = nullptr;
    for (DeviceStruct* row : rows) {
        if (!row || DeviceFingerprint::Of(row->m_disk) != stored) continue;
        if (found) return nullptr;  // two disks with one identity: neither is safe to take
        found = row;
    }
    return found;
}

PartitionStruct* CDevicePointerConverter::MatchPartition(const PartitionStruct& stored, size_t storedMembers,
                                                         const std::vector<DeviceFingerprint>& storedFingerprints,
                                                         const std::vector<PartitionStruct*>& list) {
    // A volume on no disk at all has nothing to be known by.
    if (storedMembers == 0) return nullptr;
    const bool fingerprinted = storedMembers < PartitionStruct::kMemberCount;
    if (fingerprinted && storedFingerprints.size() != storedMembers) return nullptr;
    for (const DeviceFingerprint& f : storedFingerprints)
        if (f.IsBlank()) return nullptr;

    // Several volumes share a disk: each disk is read once.
    std::map<CDevice*, DeviceFingerprint> live;
    auto liveFingerprint = [&](CDevice* disk) -> const DeviceFingerprint& {
        auto it = live.find(disk);
        if (it == live.end()) it = live.emplace(disk, DeviceFingerprint::Of(disk)).first;
        return it->second;
    };

    PartitionStruct* found = nullptr;
    for (PartitionStruct* p : list) {
        if (!p) continue;
        if (p->m_dynamic != stored.m_dynamic || p->m_fileSystem != stored.m_fileSystem) continue;
        if (!SameLetterAndLabelStart(*p, stored)) continue;
        if (p->MemberCount() != storedMembers) continue;
        bool same = true;
        for (size_t i = 0; same && fingerprinted && i < storedMembers; ++i) {
            const PartitionMember& a = p->m_members[i];
            const PartitionMember& b = stored.m_members[i];
            same = a.m_firstSector == b.m_firstSector && a.m_sectorCount == b.m_sectorCount &&
                   liveFingerprint(a.m_disk) == storedFingerprints[i];
        }
        if (!same) continue;
        if (found) return nullptr;  // not unique: refuse rather than guess
        found = p;
    }
    return found;
}

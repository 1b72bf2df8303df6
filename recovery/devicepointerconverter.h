// The identity of the disk or volume a saved scan was made on. Pointers and
// disk numbers do not survive a restart, so a saved scan keeps the disk or
// volume record with a fingerprint of each disk involved, and a resume looks
// for the one live disk or volume that matches.
//
// RS_SECTION_DEVICE: the 62 stored bytes of the DeviceStruct, then the disk's
// fingerprint. RS_SECTION_PARTITION: the 1473 stored bytes of the
// PartitionStruct, then one fingerprint per member slot from the first while
// the slot has a disk (none when all 32 have one).
// Layout: docs/formats/savedscan.md.
//
// A match must be unique and must rest on a real identity: a fingerprint that
// is all zeros (a disk that could not be read) matches nothing, and when more
// than one live disk or volume matches (two blank disks of one model, two
// loop devices over copies of one image) none is taken, so a resume never
// binds to the wrong disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/partitionstruct.h"

class CDevice;
class IRSData;
struct DeviceStruct;
struct StorageDescriptor;

// 1816 bytes: the disk's 1304-byte descriptor, then its sector 0 (512 bytes)
// with the four partition-table entries cleared, so that a rewritten table
// leaves the fingerprint as it was while boot code, disk signature and the
// 0x55AA mark still count.
struct DeviceFingerprint {
    static constexpr size_t kSize = 1816;
    static constexpr size_t kSectorOffset = 1304;
    static constexpr size_t kSectorSize = 512;
    static constexpr size_t kTableOffset = kSectorOffset + 446;  // 1750
    static constexpr size_t kTableSize = 64;                     // to 1813

    std::array<uint8_t, kSize> bytes{};

    // Of a live disk: descriptor (zeros when it cannot be asked) and sector 0
    // read in 512-byte units (zeros when it cannot be read).
    static DeviceFingerprint Of(CDevice* disk);
    // From its parts; sector0 is 512 bytes or null for zeros.
    static DeviceFingerprint FromParts(const StorageDescriptor& descriptor, const uint8_t* sector0);

    // All zeros: no identity at all.
    [[nodiscard]] bool IsBlank() const;
    [[nodiscard]] bool operator==(const DeviceFingerprint& other) const = default;
};

// What reading the partition section found: the stored disk text and the one
// live volume that matched (null when none or more than one did).
struct CPartitionMatch {
    std::string m_diskText;
    PartitionStruct* m_partition = nullptr;
};

class CDevicePointerConverter {
public:
    // store must not be null.
    explicit CDevicePointerConverter(IRSData* store);

    // Write the section; 0 and nothing written for a null record, else the
    // section is written and closed (1). Store failures pass through.
    int WriteDevice(const DeviceStruct* device);
    int WritePartition(const PartitionStruct* partition);

    // Read the section and find the saved disk among the rows (the page
    // host's disks) or the saved volume among the live volumes. Store
    // failures, a missing section first of all, pass through.
    DeviceStruct* ReadDevice(const std::vector<DeviceStruct*>& rows);
    std::unique_ptr<CPartitionMatch> ReadPartition(const std::vector<PartitionStruct*>& list);

    // With the section open after the stored record: read the stored
    // fingerprint(s) and find the one match.
    DeviceStruct* FindDevice(const std::vector<DeviceStruct*>& rows);
    PartitionStruct* FindPartition(const PartitionStruct& stored, const bool memberSet[PartitionStruct::kMemberCount],
                                   const std::vector<PartitionStruct*>& list);

    // The matching rules over stored fingerprints already in hand: the one
    // row or volume that matches, else null. storedMembers counts the stored
    // record's member slots from the first with a disk (32: all).
    static DeviceStruct* MatchDevice(const DeviceFingerprint& stored, const std::vector<DeviceStruct*>& rows);
    static PartitionStruct* MatchPartition(const PartitionStruct& stored, size_t storedMembers,
                                           const std::vector<DeviceFingerprint>& storedFingerprints,
                                           const std::vector<PartitionStruct*>& list);

    // Member slots from the first with a disk; 0 when all 32 have one (such a
    // volume is stored without fingerprints).
    static size_t CountFingerprintedMembers(const bool memberSet[PartitionStruct::kMemberCount]);

private:
    IRSData* m_store;
};

// The records of a dynamic-disk (LDM) database as they are read: the 128-byte
// VBLK blocks joined into records, and the component, partition, disk and
// volume records parsed from them. Everything here parses bytes already in
// memory; CLdmParser (device/ldmparser.h) reads them from the disks. Layouts
// are in docs/formats/ldm.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <vector>

// Offsets of the PRIVHEAD sector. Numbers are big-endian.
struct PrivHeadRaw {
    static constexpr size_t kSize = 512;
    static constexpr size_t kMagic = 0x00;          // "PRIVHEAD"
    static constexpr size_t kDiskId = 0x30;         // char[64], identity text of the disk
    static constexpr size_t kDiskIdSize = 64;
    static constexpr size_t kDiskGroupId = 0xB0;    // char[64], GUID text of the disk group
    static constexpr size_t kDiskGroupIdSize = 64;
    static constexpr size_t kDiskGroupName = 0xF0;  // char[32]
    static constexpr size_t kDiskGroupNameSize = 32;
    static constexpr size_t kDataStart = 0x11B;     // u64, first sector of the data area
    static constexpr size_t kDatabaseStart = 0x12B; // u64, first sector of the database
};

// Offsets of a TOCBLOCK sector; its copies lie at sectors 1, 2, 2045 and 2046
// of the database. Numbers are big-endian.
struct TocBlockRaw {
    static constexpr size_t kMagic = 0x00;        // "TOCBLOCK"
    static constexpr size_t kConfigName = 0x24;   // char[8], "config"
    static constexpr size_t kConfigStart = 0x2E;  // u64, sector of the config region in the database
};

// Offsets of the VMDB, the first sector of the config region.
struct VmdbRaw {
    static constexpr size_t kMagic = 0x00;              // "VMDB"
    static constexpr size_t kCommittedSequence = 0x75;  // u64, the group's last committed change
};

// Offsets of one 128-byte VBLK block.
struct VblkRaw {
    static constexpr size_t kSize = 128;
    static constexpr size_t kMagic = 0x00;        // "VBLK"
    static constexpr size_t kSequence = 0x04;     // u32
    static constexpr size_t kGroup = 0x08;        // u32; 0: block not in use
    static constexpr size_t kBlockNumber = 0x0C;  // u16, 0 for the first block of a record
    static constexpr size_t kBlockCount = 0x0E;   // u16
    static constexpr size_t kStatus = 0x10;       // u16, first block only
    static constexpr size_t kFlags = 0x12;        // u8
    static constexpr size_t kType = 0x13;         // u8
    static constexpr size_t kDataLength = 0x14;   // u32, first block only
    static constexpr size_t kHeaderSize = 0x18;   // data of the first block starts here
    static constexpr size_t kFirstData = 104;     // data bytes of the first block
    static constexpr size_t kMoreHeader = 0x10;   // data of a continuation block starts here
    static constexpr size_t kMoreData = 112;      // data bytes of a continuation block
};

// Record types.
constexpr uint8_t kVblkComponent = 0x32;
constexpr uint8_t kVblkPartition = 0x33;
constexpr uint8_t kVblkDisk = 0x34;
constexpr uint8_t kVblkDiskGuid = 0x44;  // a disk whose identity is 16 raw bytes
constexpr uint8_t kVblkVolume = 0x51;

// Component types.
constexpr uint8_t kComponentStriped = 1;
constexpr uint8_t kComponentConcatenated = 2;
constexpr uint8_t kComponentRaid5 = 3;

// Volume types.
constexpr uint8_t kVolumePlain = 3;
constexpr uint8_t kVolumeRaid5 = 4;

// The database is read as at most this many sectors (1 MiB); no record can be
// longer than that.
constexpr uint64_t kLdmDatabaseSectors = 2048;
constexpr uint64_t kLdmDatabaseBytes = kLdmDatabaseSectors * 512;
// No chain of linked records is longer than the records of one database.
constexpr size_t kLdmMaxRecords = kLdmDatabaseBytes / 128;

// A record as read: its header and its data merged from all its blocks.
struct tagVBLK {
    uint32_t sequence = 0;
    uint32_t group = 0;
    uint16_t blockNumber = 0;
    uint16_t blockCount = 0;
    uint16_t status = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
    uint32_t dataLength = 0;
    // False once the merge of its blocks failed; the record is then ignored.
    bool valid = true;
    std::vector<uint8_t> data;  // dataLength bytes
};

struct tagPARTITIONINFO;
struct tagDISKINFO;

struct tagCOMPONENTINFO {
    uint64_t id = 0;
    char name[128] = {};
    char state[15] = {};
    uint8_t componentType = 0;
    uint64_t partitionCount = 0;
    uint64_t parentId = 0;
    uint64_t stripeSize = 0;
    uint64_t columnCount = 0;
    tagCOMPONENTINFO* next = nullptr;  // next component of the same volume
    tagPARTITIONINFO* firstPartition = nullptr;
};

struct tagPARTITIONINFO {
    uint64_t id = 0;
    char name[128] = {};
    uint64_t start = 0;         // sector, relative to the disk's data area
    uint64_t volumeOffset = 0;  // sectors
    uint64_t size = 0;          // sectors
    uint64_t parentId = 0;
    uint64_t diskRecordId = 0;
    uint64_t columnIndex = 0;   // 0 when the record has none
    tagPARTITIONINFO* next = nullptr;  // next partition of the same component
    tagDISKINFO* diskRecord = nullptr;
};

struct tagDISKINFO {
    static constexpr size_t kDiskIdSize = 65;
    uint64_t id = 0;
    char name[128] = {};
    // Identity text; a record holding the identity as 16 raw bytes gets it
    // written as the same kind of text (see FormatDiskGuid).
    char diskId[kDiskIdSize] = {};
    char alternateName[128] = {};
};

struct tagVOLUMEINFO {
    uint64_t id = 0;
    char name[128] = {};
    char typeText[128] = {};
    uint8_t raw8[8] = {};
    uint8_t raw4[4] = {};
    uint8_t raw2[2] = {};
    uint8_t unused = 0;
    uint8_t volumeType = 0;
    uint8_t unnamed1 = 0;
    uint8_t unnamed2 = 0;
    uint64_t componentCount = 0;
    uint64_t size = 0;  // sectors
    uint8_t partitionType = 0;
    uint8_t volumeGuid[16] = {};
    char driveHint[20] = {};
    tagCOMPONENTINFO* firstComponent = nullptr;
};

using VblkList = std::list<tagVBLK*>;
using ComponentList = std::list<tagCOMPONENTINFO*>;
using PartitionList = std::list<tagPARTITIONINFO*>;
using DiskList = std::list<tagDISKINFO*>;
using VolumeList = std::list<tagVOLUMEINFO*>;

void FreeVblkList(VblkList* list);
void FreeComponentList(ComponentList* list);
void FreePartitionList(PartitionList* list);
void FreeDiskList(DiskList* list);
void FreeVolumeList(VolumeList* list);

// A var field: a length byte L, then L bytes of a big-endian number. field
// runs from the length byte to the end of the record. Valid when
// 1 <= L <= 64 and the L bytes are in the record: *value is the number (its
// low 64 bits) and the field takes 1 + L bytes. Otherwise *value is all ones
// and the field takes 1 byte. Returns the bytes the field takes.
int ReadVarNumber(std::span<const uint8_t> field, uint64_t* value);

// The 16 bytes of a GUID as identity text, in their stored order, lower case,
// grouped 4-2-2-2-6 with dashes: the form a PRIVHEAD carries. out holds 37.
void FormatDiskGuid(const uint8_t* guid, char* out);

// Parses the data of one record into a new record of its type; null when the
// record is too short for a fixed-width field its type needs.
tagCOMPONENTINFO* ParseComponentRecord(const tagVBLK& record);
tagPARTITIONINFO* ParsePartitionRecord(const tagVBLK& record);
tagDISKINFO* ParseDiskRecord(const tagVBLK& record);
tagVOLUMEINFO* ParseVolumeRecord(const tagVBLK& record);

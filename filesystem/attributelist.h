// NTFS $ATTRIBUTE_LIST: a file whose attributes do not fit in its base FILE
// record lists every attribute with the record that holds it. This reads the
// list into the distinct extension records it names and finds each one's
// sector through the runs of $MFT.
//
// $ATTRIBUTE_LIST entry:
// Offset | Size | Meaning
//      0 |    4 | attribute type (0 ends the list)
//      4 |    2 | entry length (0 ends the list)
//      6 |    1 | name length
//      7 |    1 | name offset
//      8 |    8 | first VCN of the attribute
//     16 |    4 | record number holding the attribute, low 32 bits
//     20 |    2 | record number, high 16 bits
//     22 |    2 | sequence number
//     24 |    2 | attribute id
//     26 |  ... | name
//
// Sectors here are device sectors (CDataBase::m_bytesPerSector).
#pragma once

#include <cstdint>
#include <list>

#include "filesystem/datarun.h"

class iDevice;

// NTFS keeps $ATTRIBUTE_LIST far below this; a larger one is refused rather
// than allocated.
constexpr uint32_t kMaxAttributeListBytes = 256 * 1024;
// The part of an entry that is read: up to the record number's high part.
constexpr uint32_t kAttributeListEntryReadBytes = 22;

struct CAttributeListExtendFileRecordInfo {
    int64_t m_sector = -1;  // -1 until located
    uint32_t m_recordLow = 0;
    uint16_t m_recordHigh = 0;

    [[nodiscard]] uint64_t GetRecordNumber() const {
        return m_recordLow | (static_cast<uint64_t>(m_recordHigh) << 32);
    }
};

// The holder of a list owns its entries.
using AttributeListRecords = std::list<CAttributeListExtendFileRecordInfo*>;

// Deletes every entry and empties the list.
void FreeAttributeList(AttributeListRecords& list);
// Deletes every entry and the list itself (null is allowed).
void DeleteAttributeList(AttributeListRecords* list);

// Parse, locate, then drop the base record and what could not be located.
// Null when the record has no usable list; possibly an empty list. The caller
// owns the result (DeleteAttributeList).
AttributeListRecords* LoadAttributeListRecords(uint8_t* record, int bytes, uint64_t recordSector,
                                               uint8_t sectorsPerCluster, uint64_t partitionFirstSector,
                                               iDevice* device, const CDataRunList* mftRuns,
                                               uint8_t sectorsPerRecord);
// The distinct records the base record's $ATTRIBUTE_LIST names, unlocated.
// The record's bytes end as they began.
AttributeListRecords* ParseAttributeList(uint8_t* record, int bytes, uint64_t partitionFirstSector,
                                         uint8_t sectorsPerCluster, iDevice* device);
// Reads a non-resident list's runs into `buffer`; a run that would pass the
// buffer ends the read, a sparse run stays zero, a failed read leaves zeros.
bool ReadNonResidentAttributeList(const uint8_t* pairs, int size, uint8_t* buffer, uint32_t bufferBytes,
                                  uint64_t partitionFirstSector, int sectorsPerCluster, iDevice* device);
// Sets each entry's sector from the $MFT runs, or -1 where they do not map it
// (also for 0 sectors per cluster or per record).
void LocateExtensionRecords(AttributeListRecords& list, uint64_t partitionFirstSector, uint8_t sectorsPerCluster,
                            const CDataRunList& mftRuns, uint8_t sectorsPerRecord);
void DropBaseAndUnlocatedRecords(AttributeListRecords& list, uint64_t baseRecordSector);
[[nodiscard]] bool HasRecordReference(const AttributeListRecords& list, uint32_t low, uint16_t high);

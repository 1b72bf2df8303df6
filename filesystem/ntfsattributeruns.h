// The runs of NTFS attributes: a record's unnamed $DATA over all its extents,
// the partition's cluster size estimated from it, and a file of a known type
// recorded from its record.
#pragma once

#include <cstdint>

#include "filesystem/datarun.h"

class CFileRecordBuffer;
class CKnownTypeFileInfo;

// The runs of one extent, with its first VCN added. A named attribute or one
// whose header is not valid leaves everything untouched.
void FindDataRunsOfAttribute(const uint8_t* attr, uint64_t* realSizeOut, uint64_t* firstVcnOut,
                             CDataRunList& list);
// The runs of the unnamed $DATA over all its extents in the record, in record
// order; sizeOut (when given) gets the real size of the extent at VCN 0. With
// checkLength set, each uncompressed extent's pairs must sum to its VCN span.
// False for an invalid wrapper, a resident unnamed $DATA, a zero length or a
// failed length check.
bool CollectDataAttributeRuns(const CFileRecordBuffer* record, CDataRunList& list, int checkLength,
                              uint64_t* sizeOut);
// Decodes an attribute's mapping pairs with VCNs from 0; false unless they
// validate.
bool DecodeAttributeDataRuns(const uint8_t* attr, int length, CDataRunList& list);

// Sectors per cluster from the unnamed $DATA: real size / clusters / bytes per
// sector, rounded up to a power of two from 1 to 128, else 0.
bool CalcSectorsPerClusterFromRecord(const CFileRecordBuffer* record, uint8_t* out);
bool CalcSectorsPerClusterFromBytes(uint8_t* record, int bytes, uint8_t* out);
int CalcSectorsPerClusterFromAttribute(const uint8_t* attr, int length);

// Hands the first name and first cluster of the record's data to `info`.
bool AddKnownTypeFileFromRecord(const CFileRecordBuffer* record, uint64_t recordSector, CKnownTypeFileInfo* info);

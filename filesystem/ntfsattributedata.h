// Reads the value of an NTFS attribute of a result-tree entry: the entry's
// FILE record with its extension records, a resident $DATA, and the EFS
// metadata stream ($LOGGED_UTILITY_STREAM) that recovery needs for an
// encrypted file.
#pragma once

#include <cstdint>

class CFileRecordEx;
class CNode;
class iDevice;

// The FILE record of an NTFS file entry (not a root or folder), read at its
// record sector; null for any other entry, an unsupported sector size, a
// failed read or an invalid record. The caller deletes the result.
CFileRecordEx* LoadNTFSFileRecord(CNode* node, iDevice* device);

// Reads an attribute's value into buffer. Resident: the whole value or
// nothing. Non-resident: whole runs in order while they fit (sparse runs as
// zeros); bytesOut gets the bytes actually filled, at most the initialised
// size. False on missing or undecodable runs, a run outside the device, or a
// failed read. partitionFirstSector and sectorsPerCluster count device
// sectors of bytesPerSector bytes (0: the size in force).
bool ReadNTFSAttributeData(const uint8_t* attr, uint64_t recordSector, uint32_t attrOffset, uint64_t* bytesOut,
                           uint8_t* buffer, uint32_t bufferBytes, uint64_t partitionFirstSector,
                           int sectorsPerCluster, iDevice* device, uint32_t bytesPerSector = 0);

// The EFS stream of the entry, which begins with its own size.
bool ReadNTFSLoggedUtilityStream(CNode* node, iDevice* device, uint64_t* bytesOut, uint8_t* buffer,
                                 uint32_t bufferBytes);
// The value of the entry's unnamed $DATA when it is resident.
bool ReadNTFSResidentData(CNode* node, iDevice* device, uint64_t* bytesOut, uint8_t* buffer, uint32_t bufferBytes);
// Copies a resident value that fits the buffer.
bool CopyResidentAttributeValue(const uint8_t* attr, uint8_t* buffer, uint32_t bufferBytes, uint64_t* bytesOut);

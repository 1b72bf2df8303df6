// The two sections of a saved scan that keep what a lost-partition scan
// found: the found partitions (each record framed by its kind) and the
// search controllers with their evidence (each framed by its type).
//
// Section payloads (little-endian): u64 count, then per element an i32 kind
// or controller type followed by the element's own saved form.
#pragma once

#include <vector>

class CSearchedPartitionInfo;
class IRSData;
class iFilesystemController;

using SearchedPartitionList = std::vector<CSearchedPartitionInfo*>;
using ControllerList = std::vector<iFilesystemController*>;

// Writes the found-partition section; 0 when the store does not open it.
// Store failures pass through unchanged.
int SavePartitionList(const SearchedPartitionList& list, IRSData* store);

// Reads the found-partition section; 0 when the store does not open it.
// Every record is named ("Raw Partition" for the carved files, else
// "Partition1", "Partition2", ...). When CDataBase::m_partitionResultState is
// 1 (a lost-partition scan) the record is appended to `rows`, which then owns
// it; otherwise it is destroyed. `list` (the caller's found-partition list) is
// touched only on failure: a store failure, or an unknown kind (raised as
// RS_ERR_CORRUPT, since the length of what follows cannot be told), destroys
// the record being read and every record of `list`, empties it, and is raised
// again. Records already in `rows` stay there.
int LoadPartitionList(SearchedPartitionList& list, IRSData* store, SearchedPartitionList& rows);

// Writes the controllers section; 0 when the store does not open it.
int SaveControllerList(const ControllerList& list, IRSData* store);

// Reads the controllers section, appending a new controller per entry (0
// NTFS, 1 FAT, 2 RAW) after it has read its evidence; 0 when the store does
// not open the section. On a store failure or an unknown type (RS_ERR_CORRUPT)
// the controller being read and every controller of `list` are destroyed, the
// list is emptied, and the failure is raised again.
int LoadControllerList(ControllerList& list, IRSData* store);

// Destroy every element and empty the list.
void DeletePartitionList(SearchedPartitionList& list);
void DeleteControllerList(ControllerList& list);

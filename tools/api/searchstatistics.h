// Counters that the file-system controllers fill while a scan runs. The scan
// thread hands the record to the progress pane after each block of a
// whole-device scan; the pane keeps a copy and shows none of it. One record
// lives as long as the scan driver, so counts go on across a pause.
#pragma once

#include <cstdint>

struct CSearchStatistics {
    uint64_t m_reserved0 = 0;
    uint64_t m_fatBootSectors = 0;         // FAT: +1 per accepted boot sector
    uint64_t m_fatFirstFolderSectors = 0;  // FAT: +1 per first sector of a folder ("." and "..")
    uint64_t m_fatFolderSectors = 0;       // FAT: +1 per other directory sector
    uint64_t m_ntfsCandidates = 0;         // NTFS: its current number of candidates, after each block
    uint64_t m_ntfsFileRecords = 0;        // NTFS: + FILE records of the block
    uint64_t m_reserved6 = 0;
    uint64_t m_filesFound = 0;             // FAT: + valid directory entries; NTFS: + FILE records
    uint64_t m_reserved8[6] = {};
    uint64_t m_ntfsBootSectors = 0;        // NTFS: + boot sectors of the block
    uint64_t m_ntfsFileRecordsInBlock = 0; // NTFS: FILE records of the last block
    uint64_t m_reserved16 = 0;
    uint64_t m_fileRecordsSeen = 0;       // NTFS: + FILE records of the block (as m_ntfsFileRecords)
};

// Eighteen 64-bit counters, 144 bytes, in this order.
static_assert(sizeof(CSearchStatistics) == 144);

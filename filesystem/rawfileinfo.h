// One file found by carving: where it starts, how long it is, what it is.
#pragma once

#include <cstdint>

#include "filesystem/knownfiletypes.h"

class CRawFileInfo {
public:
    uint64_t m_startSector = 0;  // first sector on the scanned device
    uint64_t m_size = 0;         // bytes; 0 when no size could be found
    int32_t m_type = RAW_FILE_TYPE_RAW;
    uint32_t m_marker = 0xFFFF;  // saved as its low 16 bits
    uint32_t m_extra = 0;        // not saved
};

// Size of one saved record: u64 start, u64 size, i32 type, u16 marker.
inline constexpr uint32_t RAW_FILE_INFO_SAVED_SIZE = 22;

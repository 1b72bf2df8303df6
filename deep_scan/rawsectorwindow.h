// How the size walks of the carving analysers read a carved file: byte
// offsets from the file's first sector, served from a window of 1024 device
// sectors, and two walkers several formats share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "filesystem/rawwalklimits.h"  // kWalkCap, the cap most walks share

class CRawFileInfo;
class CStorageDeviceWithCache;
class iDevice;

// Sectors per read window; a typical carved file needs one or a few reads.
constexpr uint64_t kWindowSectors = 1024;
// The longest field one GetAt may ask for.
constexpr size_t kMaxWindowField = 64 * 1024;

// The scan thread installs its stop flag for the walks it runs; walks poll it
// and give up (answering as for unreadable data) once it is set. Walks on a
// thread without a scope never stop early.
class CWalkStopScope {
public:
    explicit CWalkStopScope(const std::atomic<int>* stopFlag);
    ~CWalkStopScope();
    CWalkStopScope(const CWalkStopScope&) = delete;
    CWalkStopScope& operator=(const CWalkStopScope&) = delete;

private:
    const std::atomic<int>* m_previous;
};
[[nodiscard]] bool IsWalkStopped();

// One walk's reader. The loaded window lives in a buffer of the calling
// thread, shared by every window of that thread: a pointer from GetAt stays
// valid only until the next GetAt on any window of the same thread. Walks on
// different threads never share a buffer. When the device is the scan's block
// cache and the bytes asked for lie in the cached block, they are served from
// the block without a read.
class CRawSectorWindow {
public:
    CRawSectorWindow() = default;
    CRawSectorWindow(iDevice* device, uint64_t startSector) { Init(device, startSector); }

    void Init(iDevice* device, uint64_t startSector);

    // The byte at offset of the file, or null when it cannot be read (also
    // for bytes per sector other than 512 and 4096, and once the walk is
    // stopped).
    [[nodiscard]] const uint8_t* GetAt(uint64_t offset) { return GetAt(offset, 1); }
    // length bytes (1 to kMaxWindowField) at offset, all valid behind the
    // pointer. A field that runs over the window's end is read whole: the
    // window is reloaded from the field's sector. Bytes past the device's
    // end read as zeros; null when the field starts at or past the device's
    // last sector or a read fails.
    [[nodiscard]] const uint8_t* GetAt(uint64_t offset, size_t length);
    // The bytes from offset that are readable behind one pointer (at least 1),
    // for searches that scan a run of bytes; null as GetAt.
    [[nodiscard]] const uint8_t* GetSpan(uint64_t offset, size_t* available);

    // Sectors of the window of the last offset asked for, from that offset's
    // sector to the window's end (only sectors that exist on the device).
    [[nodiscard]] uint64_t GetRemainingSectors() const { return m_remainingSectors; }
    // Device reads this window made (tests and benchmarks).
    [[nodiscard]] uint64_t GetReadCount() const { return m_reads; }
    [[nodiscard]] uint32_t GetBytesPerSector() const { return m_bytesPerSector; }

private:
    const uint8_t* Locate(uint64_t offset, size_t length, size_t* available);
    const uint8_t* FromCache(uint64_t offset, size_t length, size_t* available);
    bool Load(uint64_t firstFileSector);

    iDevice* m_device = nullptr;
    CStorageDeviceWithCache* m_cache = nullptr;
    uint64_t m_startSector = 0;
    uint64_t m_remainingSectors = 0;
    uint64_t m_windowIndex = ~0ull;
    uint64_t m_reads = 0;
    uint32_t m_bytesPerSector = 0;
};

// Sizes a file made of ISO base media boxes (big-endian u32 size, 4-byte
// type): from the first box on, up to 500 further boxes of known types.
bool WalkIsoBmffBoxes(CRawFileInfo* info, iDevice* device);

struct FOOTER_PATTERN {
    uint8_t pattern[64];
    int length;          // bytes compared, 1 to 64
    uint64_t maxOffset;  // 0 selects kWalkCap
};

// Searches the file for the pattern (ASCII case ignored) from offset 0; the
// size ends right after the first match. Past the limit the size is the
// offset reached.
bool FindFooterPattern(CRawFileInfo* info, iDevice* device, const FOOTER_PATTERN* footer);

#include "deep_scan/rawsectorwindow.h"

#include <algorithm>
#include <cstring>

#include "device/database.h"
#include "device/idevice.h"
#include "device/storagedevicewithcache.h"
#include "filesystem/rawfileinfo.h"
#include "platform/readbuffer.h"
#include "tools/api/byteview.h"

namespace {

// The loaded window of this thread: kWindowSectors sectors read from
// firstSector, then one sector of zeros so that nothing reads out of it.
struct WindowBuffer {
    platform::ReadBlock data;
    size_t capacity = 0;
    const iDevice* device = nullptr;
    uint64_t firstSector = 0;  // device sector of data[0]
    uint64_t readSectors = 0;  // sectors that came from the device
    size_t dirtyBytes = 0;     // bytes from 0 that may be non-zero
    uint32_t bytesPerSector = 0;
    bool valid = false;
};

thread_local WindowBuffer t_window;

// The last field put together across a window end, kept so that the bytes
// around the edge do not bring the previous window back.
struct FieldBuffer {
    uint8_t data[kMaxWindowField];
    const iDevice* device = nullptr;
    uint64_t fileStart = 0;
    uint64_t offset = 0;
    size_t length = 0;
};
thread_local FieldBuffer t_field;
thread_local const std::atomic<int>* t_stopFlag = nullptr;

// Offsets beyond this are no walk's business; keeps every product in range.
constexpr uint64_t kMaxOffset = 1ull << 48;

bool SupportedSectorSize(uint32_t s) { return s == 512 || s == 4096; }

}  // namespace

CWalkStopScope::CWalkStopScope(const std::atomic<int>* stopFlag) : m_previous(t_stopFlag) {
    t_stopFlag = stopFlag;
}

CWalkStopScope::~CWalkStopScope() { t_stopFlag = m_previous; }

bool IsWalkStopped() {
    return t_stopFlag != nullptr && t_stopFlag->load(std::memory_order_relaxed) != 0;
}

void CRawSectorWindow::Init(iDevice* device, uint64_t startSector) {
    m_device = device;
    m_cache = dynamic_cast<CStorageDeviceWithCache*>(device);
    m_startSector = startSector;
    m_remainingSectors = 0;
    m_windowIndex = ~0ull;
    m_reads = 0;
    m_bytesPerSector = CDataBase::GetInstance()->m_bytesPerSector;
    // A device may be freed and another made at the same address: never trust
    // bytes loaded before this walk began.
    t_window.valid = false;
    t_field.length = 0;
}

const uint8_t* CRawSectorWindow::GetAt(uint64_t offset, size_t length) {
    return Locate(offset, length, nullptr);
}

const uint8_t* CRawSectorWindow::GetSpan(uint64_t offset, size_t* available) {
    *available = 0;
    return Locate(offset, 1, available);
}

const uint8_t* CRawSectorWindow::FromCache(uint64_t offset, size_t length, size_t* available) {
    if (!m_cache) return nullptr;
    uint64_t blockCount = 0;
    const uint8_t* block = m_cache->GetBlockData(&blockCount);
    if (!block || m_cache->GetCacheBytesPerSector() != m_bytesPerSector) return nullptr;
    const uint64_t blockFirst = m_cache->GetCachedBlock() * m_cache->GetBlockSectors();
    if (m_startSector < blockFirst || m_startSector - blockFirst >= blockCount) return nullptr;
    const uint64_t total = blockCount * m_bytesPerSector;
    const uint64_t at = (m_startSector - blockFirst) * m_bytesPerSector + offset;
    if (at >= total || length > total - at) return nullptr;
    if (available) *available = static_cast<size_t>(total - at);
    return block + at;
}

bool CRawSectorWindow::Load(uint64_t firstFileSector) {
    const uint32_t s = m_bytesPerSector;
    WindowBuffer& w = t_window;
    w.valid = false;
    const uint64_t first = m_startSector + firstFileSector;
    if (first < m_startSector) return false;
    const uint64_t deviceSectors = m_device->GetSectorCount();
    if (first >= deviceSectors) return false;
    const size_t need = static_cast<size_t>((kWindowSectors + 1) * s);
    if (w.capacity < need) {
        w.data = platform::MakeReadBlock(need, true);
        w.capacity = w.data ? need : 0;
        w.dirtyBytes = 0;
        if (!w.data) return false;
    }
    const uint64_t count = std::min(kWindowSectors, deviceSectors - first);
    const size_t bytes = static_cast<size_t>(count * s);
    ++m_reads;
    if (!m_device->Read(w.data.get(), first, count, s)) {
        w.dirtyBytes = w.capacity;  // a failed read may have left anything
        return false;
    }
    // Past the sectors read, the window reads as zeros: clear only what an
    // earlier, longer window left there.
    if (w.dirtyBytes > bytes) std::memset(w.data.get() + bytes, 0, w.dirtyBytes - bytes);
    w.dirtyBytes = bytes;
    w.device = m_device;
    w.firstSector = first;
    w.readSectors = count;
    w.bytesPerSector = s;
    w.valid = true;
    return true;
}

const uint8_t* CRawSectorWindow::Locate(uint64_t offset, size_t length, size_t* available) {
    const uint32_t s = m_bytesPerSector;
    if (!m_device || !SupportedSectorSize(s) || length == 0 || length > kMaxWindowField) return nullptr;
    if (offset > kMaxOffset || IsWalkStopped()) return nullptr;

    const uint64_t sectorInFile = offset / s;
    const uint64_t window = sectorInFile / kWindowSectors;
    const uint64_t windowBytes = kWindowSectors * s;
    const uint64_t abs = m_startSector + sectorInFile;
    if (abs < m_startSector) return nullptr;

    if (const uint8_t* p = FromCache(offset, length, available)) {
        const uint64_t deviceSectors = m_device->GetSectorCount();
        const uint64_t windowEnd = m_startSector + (window + 1) * kWindowSectors;
        const uint64_t end = std::min(windowEnd, deviceSectors);
        m_remainingSectors = end > abs ? end - abs : 0;
        m_windowIndex = window;
        return p;
    }

    WindowBuffer& w = t_window;
    // Whether the loaded buffer holds [offset, offset + n) of this file.
    auto holds = [&](uint64_t off, uint64_t n) -> bool {
        const uint64_t sector = m_startSector + off / s;
        if (!w.valid || w.device != m_device || w.bytesPerSector != s || sector < w.firstSector) return false;
        const uint64_t at = (sector - w.firstSector) * s + off % s;
        return at < windowBytes && n <= windowBytes - at;
    };
    const uint64_t inWindow = offset - window * windowBytes;
    FieldBuffer& f = t_field;
    if (!holds(offset, length) && f.length && f.device == m_device && f.fileStart == m_startSector &&
        offset >= f.offset && offset - f.offset < f.length && length <= f.length - (offset - f.offset)) {
        m_remainingSectors = 0;
        if (available) *available = f.length - static_cast<size_t>(offset - f.offset);
        return f.data + (offset - f.offset);
    }
    if (length > windowBytes - inWindow) {
        // The field runs over the window's end: its head comes from this
        // window, its tail from the next, which stays loaded for what follows.
        const size_t head = static_cast<size_t>(windowBytes - inWindow);
        f.length = 0;
        if (!holds(offset, head) && !Load(window * kWindowSectors)) return nullptr;
        std::memcpy(f.data, w.data.get() + ((abs - w.firstSector) * s + offset % s), head);
        const uint64_t next = (window + 1) * kWindowSectors;
        if (Load(next)) {
            std::memcpy(f.data + head, w.data.get(), length - head);
            m_windowIndex = window + 1;
        } else if (m_startSector + next >= m_device->GetSectorCount() && !IsWalkStopped()) {
            std::memset(f.data + head, 0, length - head);  // past the device's end
        } else {
            return nullptr;
        }
        f.device = m_device;
        f.fileStart = m_startSector;
        f.offset = offset;
        f.length = length;
        m_remainingSectors = 0;
        if (available) *available = length;
        return f.data;
    }
    if (!holds(offset, length)) {
        if (!Load(window * kWindowSectors)) return nullptr;
        m_windowIndex = window;
    }
    const uint64_t at = (abs - w.firstSector) * s + offset % s;
    const uint64_t sectorInBuffer = abs - w.firstSector;
    m_remainingSectors = w.readSectors > sectorInBuffer ? w.readSectors - sectorInBuffer : 0;
    if (available) *available = static_cast<size_t>(windowBytes - at);
    return w.data.get() + at;
}

bool WalkIsoBmffBoxes(CRawFileInfo* info, iDevice* device) {
    static constexpr char kBoxNames[22][5] = {"mdat", "moov", "free", "moof", "mfra", "ftyp", "mvhd", "trak",
                                              "tkhd", "mdia", "mdhd", "hdlr", "minf", "stbl", "stsd", "stts",
                                              "stsc", "stsz", "stz2", "stss", "stco", "co64"};
    CRawSectorWindow window(device, info->m_startSector);
    const uint8_t* p = window.GetAt(0, 4);
    if (!p) return false;
    const uint32_t first = ByteView(p, 4).Be32(0);
    if (first == 0 || first == 0xFFFFFFFFu) return false;
    // 64-bit: box sizes of 2 GiB and more neither turn the end negative nor wrap it.
    uint64_t end = first;
    for (int budget = 500; budget > 0; --budget) {
        if (end > kWalkCap) break;
        p = window.GetAt(end, 8);
        if (!p) break;
        const ByteView box(p, 8);
        const uint32_t size = box.Be32(0);
        if (size == 0 || size == 0xFFFFFFFFu) break;
        char type[4];
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = box.U8(4 + i);
            type[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        bool known = false;
        for (const auto& name : kBoxNames) known = known || std::memcmp(type, name, 4) == 0;
        if (!known) break;
        end += size;
    }
    if (end < 4000) return false;
    info->m_size = end;
    return true;
}

bool FindFooterPattern(CRawFileInfo* info, iDevice* device, const FOOTER_PATTERN* footer) {
    if (!footer || footer->length <= 0 || footer->length > 64) return false;
    const size_t length = static_cast<size_t>(footer->length);
    const uint64_t cap = footer->maxOffset ? footer->maxOffset : kWalkCap;
    auto lower = [](uint8_t c) -> uint8_t { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    uint8_t pattern[64];
    for (size_t i = 0; i < length; ++i) pattern[i] = lower(footer->pattern[i]);

    CRawSectorWindow window(device, info->m_startSector);
    uint64_t offset = 0;
    while (true) {
        if (offset > cap) {
            info->m_size = offset;
            return true;
        }
        size_t available = 0;
        const uint8_t* p = window.GetSpan(offset, &available);
        if (!p) return false;
        const uint64_t scan = std::min<uint64_t>(available, cap - offset + 1);
        uint64_t next = offset + scan;
        // Candidates by the first byte in either case; each memchr result is
        // kept until passed, so a run of one case costs no rescans.
        const uint8_t upperFirst = pattern[0] >= 'a' && pattern[0] <= 'z' ? pattern[0] - 32 : pattern[0];
        const bool twoCases = upperFirst != pattern[0];
        const uint8_t* nextLower = nullptr;
        const uint8_t* nextUpper = nullptr;
        bool lowerDone = false, upperDone = !twoCases;
        uint64_t i = 0;
        while (i < scan) {
            const size_t rest = static_cast<size_t>(scan - i);
            if (!lowerDone && (!nextLower || nextLower < p + i)) {
                nextLower = static_cast<const uint8_t*>(std::memchr(p + i, pattern[0], rest));
                lowerDone = nextLower == nullptr;
            }
            if (!upperDone && (!nextUpper || nextUpper < p + i)) {
                nextUpper = static_cast<const uint8_t*>(std::memchr(p + i, upperFirst, rest));
                upperDone = nextUpper == nullptr;
            }
            const uint8_t* a = lowerDone ? nullptr : nextLower;
            const uint8_t* b = upperDone ? nullptr : nextUpper;
            const uint8_t* hit = a && b ? std::min(a, b) : a ? a : b;
            if (!hit) break;
            i = static_cast<uint64_t>(hit - p);
            const uint8_t* q = p + i;
            if (length > available - i) {
                // Runs over the window's end: read it whole (this may reload
                // the window, so the span is fetched again after it).
                q = window.GetAt(offset + i, length);
                next = offset + i + 1;
                if (!q) break;
            }
            size_t k = 1;
            while (k < length && lower(q[k]) == pattern[k]) ++k;
            if (k == length) {
                info->m_size = offset + i + length;
                return true;
            }
            if (q != p + i) break;
            ++i;
        }
        offset = next;
    }
}

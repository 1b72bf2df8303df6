/*
 * Keeps the running counts of a recovery and turns them into bar values and text. Each counter is
 * atomic by itself, so a text may pair values from slightly different moments. Range and position
 * choose their unit from the total alone, and agree only when given the same total.
 */
#include "session/recoverprogress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string CRecoverProgress::FormatSize(uint64_t bytes) {
    // The unit is chosen before rounding: 1536 bytes give "1.50 KB", but 1048575 give "1024.00
    // KB".
    if (bytes / kGiB != 0) return Printf("%.2f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    if (bytes / kMiB != 0) return Printf("%.2f MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    if (bytes / kKiB != 0) return Printf("%.2f KB", static_cast<double>(bytes) / static_cast<double>(kKiB));
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 " Byte", bytes);
    return text;
}

uint64_t CRecoverProgress::RangeFor(uint64_t totalBytes) {
    if (totalBytes == 0) return 1;
    if (totalBytes >= kGiB) return totalBytes >> 20;
    return totalBytes;
}

uint64_t CRecoverProgress::PositionFor(uint64_t doneBytes, uint64_t totalBytes) {
    // Equals the range for a zero total, so the bar shows full.
    if (totalBytes == 0) return 1;
    const uint64_t position = totalBytes / kGiB != 0 ? doneBytes >> 20 : doneBytes;
    return std::min(position, RangeFor(totalBytes));
}

void CRecoverProgress::SetTotals(int files, uint64_t bytes) {
    m_totalFiles = files;
    m_totalBytes = bytes;
}

void CRecoverProgress::AddFiles(unsigned count) { m_filesDone += count; }

void CRecoverProgress::AddBytes(uint64_t count) {
    // Added before the flag is set, so a reader that sees the flag sees these bytes too.
    m_bytesDone += count;
    m_bytesReported = true;
}

void CRecoverProgress::SubtractBytes(unsigned count) {
    uint64_t done = m_bytesDone.load();
    // A failed exchange reloads done, so the clamp is recomputed and a concurrent AddBytes is not
    // lost; 100 less 150 gives 0.
    while (!m_bytesDone.compare_exchange_weak(done, done > count ? done - count : 0)) {
    }
    m_bytesReported = true;
}

void CRecoverProgress::Cancel() { m_cancelled = true; }

std::string CRecoverProgress::TotalText() const {
    const std::string done = m_bytesReported ? FormatSize(BytesDone()) : std::string("0");
    return FormatSize(TotalBytes()) + " / " + done;
}

std::string CRecoverProgress::RecoveredText() const {
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 " / %d", FilesDone(), TotalFiles());
    return text;
}

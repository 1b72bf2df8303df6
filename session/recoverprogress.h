// The counters of one running recovery and the texts the recovery pane shows
// of them. The recovery worker adds to the counters and reads the cancel
// flag; the pane's GUI thread reads them when it refreshes, once a second and
// once at the end. Atomics only: the worker never waits for the GUI.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CRecoverProgress {
public:
    // The pane's size text, in powers of two (unlike FormatByteSize):
    // "%.2f GB" from 2^30, "%.2f MB" from 2^20, "%.2f KB" from 1024, else
    // the bytes and " Byte".
    [[nodiscard]] static std::string FormatSize(uint64_t bytes);
    // The bar's range 0 .. RangeFor: 1 for nothing to write, MiB from 1 GiB
    // on (so it fits the bar's int), bytes below.
    [[nodiscard]] static uint64_t RangeFor(uint64_t totalBytes);
    // The bar's position for the bytes done, in the range's unit and never
    // past its end (written bytes may exceed the ticked total).
    [[nodiscard]] static uint64_t PositionFor(uint64_t doneBytes, uint64_t totalBytes);

    // The totals shown after the counts; the counts and the cancel flag stay.
    void SetTotals(int files, uint64_t bytes);
    void AddFiles(unsigned count);
    void AddBytes(uint64_t count);
    // Bytes reported beyond a file's size, taken back (never below 0).
    void SubtractBytes(unsigned count);
    void Cancel();
    [[nodiscard]] bool IsCancelled() const { return m_cancelled.load(); }

    [[nodiscard]] int TotalFiles() const { return m_totalFiles.load(); }
    [[nodiscard]] uint64_t TotalBytes() const { return m_totalBytes.load(); }
    [[nodiscard]] uint64_t FilesDone() const { return m_filesDone.load(); }
    [[nodiscard]] uint64_t BytesDone() const { return m_bytesDone.load(); }
    [[nodiscard]] uint64_t Range() const { return RangeFor(TotalBytes()); }
    [[nodiscard]] uint64_t Position() const { return PositionFor(BytesDone(), TotalBytes()); }

    // "Total": the total bytes, " / ", the bytes done ("0" until a byte is
    // reported).
    [[nodiscard]] std::string TotalText() const;
    // "Recovered": the files done, " / ", the total files.
    [[nodiscard]] std::string RecoveredText() const;

private:
    std::atomic<int> m_totalFiles{0};
    std::atomic<uint64_t> m_totalBytes{0};
    std::atomic<uint64_t> m_filesDone{0};
    std::atomic<uint64_t> m_bytesDone{0};
    std::atomic<bool> m_bytesReported{false};
    std::atomic<bool> m_cancelled{false};
};

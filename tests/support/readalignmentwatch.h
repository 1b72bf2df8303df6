// Counts, while it lives, the reads of 64 KiB or more that the platform layer
// makes (disks and ordinary files, on any thread), and those of them whose
// buffer does not start on a 64-byte boundary: the kernel's copy into such a
// buffer is several times slower. One watch at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/readbuffer.h"

class CReadAlignmentWatch {
public:
    static constexpr size_t kLargeRead = 65536;
    static constexpr uintptr_t kBoundary = 64;

    CReadAlignmentWatch() {
        s_large = 0;
        s_misaligned = 0;
        platform::SetReadObserver(&Observe);
    }
    ~CReadAlignmentWatch() { platform::SetReadObserver(nullptr); }
    CReadAlignmentWatch(const CReadAlignmentWatch&) = delete;
    CReadAlignmentWatch& operator=(const CReadAlignmentWatch&) = delete;

    [[nodiscard]] uint64_t LargeReads() const { return s_large; }
    [[nodiscard]] uint64_t MisalignedLargeReads() const { return s_misaligned; }

private:
    static void Observe(const void* buffer, size_t length) {
        if (length < kLargeRead) return;
        ++s_large;
        if (reinterpret_cast<uintptr_t>(buffer) % kBoundary != 0) ++s_misaligned;
    }
    static inline std::atomic<uint64_t> s_large{0};
    static inline std::atomic<uint64_t> s_misaligned{0};
};

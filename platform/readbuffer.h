// Memory that large reads of a disk, an image or a saved file land in.
//
// Reading from the page cache is the kernel's copy into the caller's buffer.
// That copy into a buffer starting 16 bytes past a 64-byte boundary (where
// glibc's malloc puts large blocks) costs more than into an aligned one: a
// quarter more on one x86 machine we measured, three times on another, where
// it was most of a scan's time (docs/PERFORMANCE.md). So every buffer that
// receives such reads starts on a page boundary and comes from here: a fixed
// block (ReadBlock, null when memory is short, as `new (std::nothrow)` gives)
// or a buffer that grows (ReadBuffer, a std::vector). Sizes are the callers'
// own; only where the bytes start changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace platform {

constexpr size_t kReadBufferAlignment = 4096;

// Page-aligned memory of at least one byte, or null; never throws.
[[nodiscard]] void* AllocateReadMemory(size_t bytes) noexcept;
void FreeReadMemory(void* memory) noexcept;

struct ReadMemoryFree {
    void operator()(uint8_t* memory) const noexcept { FreeReadMemory(memory); }
};
using ReadBlock = std::unique_ptr<uint8_t[], ReadMemoryFree>;
// A block of `bytes`, zero-filled when asked; null when memory is short.
[[nodiscard]] ReadBlock MakeReadBlock(size_t bytes, bool zeroed = false) noexcept;

// std::vector's allocator over the same memory; throws std::bad_alloc as the
// default one does.
template <class T>
struct ReadBufferAllocator {
    using value_type = T;
    ReadBufferAllocator() = default;
    template <class U>
    ReadBufferAllocator(const ReadBufferAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        void* memory = AllocateReadMemory(n * sizeof(T));
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t) noexcept { FreeReadMemory(memory); }
    template <class U>
    bool operator==(const ReadBufferAllocator<U>&) const noexcept {
        return true;
    }
};
using ReadBuffer = std::vector<uint8_t, ReadBufferAllocator<uint8_t>>;

// Test seam: while set, called with the buffer and length of every read that
// ReadAt and ReadFile make (from any thread, so it must be thread-safe).
using ReadObserver = void (*)(const void* buffer, size_t length);
void SetReadObserver(ReadObserver observer);
void NoteRead(const void* buffer, size_t length);

}  // namespace platform

#include "heappeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};

void Took(void* p) {
    if (!p || !g_counting.load(std::memory_order_relaxed)) return;
    const int64_t now = g_held.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void Gave(void* p) {
    if (p && g_counting.load(std::memory_order_relaxed))
        g_held.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

void* Take(size_t n, std::align_val_t align = std::align_val_t{0}) {
    const auto a = static_cast<size_t>(align);
    void* p = nullptr;
    if (a > alignof(std::max_align_t)) {
        if (posix_memalign(&p, a, n ? n : 1) != 0) p = nullptr;
    } else {
        p = std::malloc(n ? n : 1);
    }
    Took(p);
    return p;
}

void Give(void* p) {
    Gave(p);
    std::free(p);
}

}  // namespace

HeapPeak::HeapPeak() {
    g_held = 0;
    g_peak = 0;
    g_counting = true;
}

HeapPeak::~HeapPeak() { g_counting = false; }

size_t HeapPeak::Peak() const { return static_cast<size_t>(g_peak.load()); }

void* operator new(size_t n) {
    if (void* p = Take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Take(n); }
void* operator new(size_t n, std::align_val_t a) {
    if (void* p = Take(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return Take(n, a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return Take(n, a); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }

#include "memory/allocationlimit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_limit{SIZE_MAX};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_refused{0};

void* Allocate(size_t bytes) noexcept {
    if (g_limit.load(std::memory_order_relaxed) != SIZE_MAX) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        while (bytes > seen && !g_largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
        }
        if (bytes > g_limit.load(std::memory_order_relaxed)) {
            g_refused.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    return std::malloc(bytes ? bytes : 1);
}

void* AllocateOrThrow(size_t bytes) {
    if (void* p = Allocate(bytes)) return p;
    throw std::bad_alloc();
}

}  // namespace

CAllocationLimit::CAllocationLimit(size_t bytes) {
    g_largest = 0;
    g_refused = 0;
    g_limit = bytes;
}

CAllocationLimit::~CAllocationLimit() { g_limit = SIZE_MAX; }

size_t CAllocationLimit::Largest() { return g_largest; }

size_t CAllocationLimit::Refused() { return g_refused; }

// Every plain form, so that each new meets its own delete (a sanitizer's
// allocator checks the pairs).
void* operator new(size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new[](size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

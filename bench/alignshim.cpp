// LD_PRELOAD experiment: every allocation of 64 KiB or more starts on a
// 64-byte boundary, whatever the program asks for, so that a run's buffers
// can be timed aligned without changing the program:
//   LD_PRELOAD=build/bench/libalignshim.so build/bench/rescue_scan IMAGE
// glibc's own entry points do the work; only where large blocks start changes.
#include <cstddef>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t size);
void* __libc_memalign(size_t alignment, size_t bytes);

namespace {
constexpr size_t kLarge = 65536;
constexpr size_t kAlignment = 64;
}  // namespace

void* malloc(size_t bytes) { return bytes >= kLarge ? __libc_memalign(kAlignment, bytes) : __libc_malloc(bytes); }

void* calloc(size_t count, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes < kLarge) return __libc_calloc(count, size);
    void* p = __libc_memalign(kAlignment, bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
}
}

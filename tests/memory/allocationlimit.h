// This test program's operator new: plain malloc, except that while a limit
// is set a single request above it fails as though the memory could not be
// had, on every thread. The largest request made meanwhile is kept, so that
// a test can also see how much one allocation took. Aligned requests (the
// read buffers) are not counted.
#pragma once

#include <cstddef>

class CAllocationLimit {
public:
    // Requests above bytes fail until the object goes.
    explicit CAllocationLimit(size_t bytes);
    ~CAllocationLimit();
    CAllocationLimit(const CAllocationLimit&) = delete;
    CAllocationLimit& operator=(const CAllocationLimit&) = delete;

    // The largest request (failed or not) since the limit was set.
    [[nodiscard]] static size_t Largest();
    // Requests that failed since the limit was set.
    [[nodiscard]] static size_t Refused();
};

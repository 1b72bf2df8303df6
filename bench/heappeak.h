// The highest heap use of a stretch of a benchmark, above where it started:
// operator new and delete of the whole benchmark program count the bytes
// they hand out (as malloc_usable_size gives them) while a HeapPeak lives.
// Only what goes through operator new is counted; that is every container
// and record of the tree builds.
#pragma once

#include <cstddef>

class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // Bytes held at most since construction, beyond those held then.
    [[nodiscard]] size_t Peak() const;
};

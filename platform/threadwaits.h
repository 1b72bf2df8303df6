// Whether the calling thread had to sleep: a read that waited for a disk (or
// a lock, or a timer) leaves the thread's count of voluntary context switches
// higher; one served from memory leaves it as it was.
#pragma once

#include <cstdint>

namespace platform {

// Times the calling thread has given up the processor to wait.
uint64_t ThreadSleepCount();

}  // namespace platform

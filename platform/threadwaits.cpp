#include "platform/threadwaits.h"

#include <sys/resource.h>

namespace platform {

uint64_t ThreadSleepCount() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_nvcsw);
}

}  // namespace platform

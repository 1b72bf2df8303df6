#include "filesystem/profile.h"

#include <cstring>

bool IsUnsafePathComponent(const char* name) {
    if (!name || !*name) return true;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

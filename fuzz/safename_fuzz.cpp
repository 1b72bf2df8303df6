// Names from a disk or a saved scan become path components of recovered
// files: whatever the bytes, the result is one component Linux takes as it
// stands (no '/', no control character, not "." or "..", at most 255 bytes of
// valid UTF-8), and a numbered twin of it fits as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesystem/profile.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverjob.h"
#include "tools/api/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string safe = MakeSafePathComponent(raw.c_str());
    if (safe.empty() || safe.size() > kMaxNameBytes || IsUnsafePathComponent(safe.c_str())) __builtin_trap();
    // Valid UTF-8 survives a round trip unchanged.
    if (Utf16ToUtf8(Utf8ToUtf16(safe)) != safe) __builtin_trap();
    const std::string twin = SafeNameWithSuffix(safe, "_1000.txt");
    if (twin.size() > kMaxNameBytes || IsUnsafePathComponent(twin.c_str())) __builtin_trap();
    return 0;
}

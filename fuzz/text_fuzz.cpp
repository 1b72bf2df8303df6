// Names from a disk go through these conversions; none may read past its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/api/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string utf8 = Utf16LeBytesToUtf8(data, size);
    const std::u16string back = Utf8ToUtf16(utf8);
    (void)Utf16ToUtf8(back);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)Cp437ToUtf8(bytes);
    const std::string cut = CutUtf8(utf8, size / 2);
    if (cut.size() > size / 2) __builtin_trap();
    return 0;
}

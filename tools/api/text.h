// Text conversions. Inside, text is UTF-8; on disk it is UTF-16LE (NTFS, GPT)
// or OEM bytes (FAT 8.3 names), decoded as code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 code units to UTF-8; an unpaired surrogate becomes '_'. Stops at the
// first NUL when stopAtNul is set.
std::string Utf16ToUtf8(std::u16string_view text, bool stopAtNul = false);
// UTF-16LE bytes (an odd last byte is ignored) to UTF-8.
std::string Utf16LeBytesToUtf8(const uint8_t* bytes, size_t byteCount, bool stopAtNul = false);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Code page 437 bytes to UTF-8 (bytes below 0x80 stay as they are).
std::string Cp437ToUtf8(std::string_view bytes);

// The longest prefix of at most maxBytes bytes that does not cut a UTF-8 sequence.
std::string CutUtf8(std::string_view text, size_t maxBytes);

// ASCII-only case mapping: leaves multibyte UTF-8 untouched.
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
// Whether text holds part as a substring, ASCII letters of either case alike.
bool ContainsNoCaseAscii(std::string_view text, std::string_view part);

// printf into a std::string, in the C locale's number format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

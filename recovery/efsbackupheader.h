// The raw-import stream of an EFS-encrypted NTFS file: what Windows' raw
// encrypted-file interface takes to recreate the file. Linux cannot import
// it, so recovery saves the stream beside the other files ("<name>.efsraw")
// for a Windows machine holding the key.
//
// Stream = CEfsBackupHeader, the file's $EFS stream, CEfsStreamHeader, then
// for each block of at most 65,536 ciphertext bytes a CEfsBlockHeader and
// the bytes. Integers little-endian; the four-letter tags and the stream name
// are UTF-16LE without a terminator.
//
// CEfsBackupHeader, 66 bytes:
//   0  u32  256                 24  8   "NTFS"         48  u16  0x1910 (name)
//   4  8    "ROBS"              32  u32 0              50  u32  16 + $EFS bytes
//   12 u32  0                   36  u32 0              54  8    "GURE"
//   16 u32  0                   40  u32 0              62  u32  0
//   20 u32  30 (bytes 20-49)    44  u32 2 (name bytes)
// CEfsStreamHeader, 42 bytes: u32 42 at 0, "NTFS" at 4, u32 0 at 12, 16, 20,
//   u32 14 (name bytes) at 24, "::$DATA" at 28.
// CEfsBlockHeader, 512 bytes, for a block of n bytes:
//   0  u32  512 + n             24  u32 496 (0x1F0)    40  u32  0x0001010B
//   4  8    "GURE"              28  u32 min(n, file bytes not in earlier blocks)
//   12 u32  0                   32  u32 as at 28       44  u32  n
//   16 u16  0                   36  u32 0x10100000     48  464  zero
//   18 u16  block index from 0  20  u32 0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

class CEfsBackupHeader {
public:
    static constexpr size_t kBytes = 66;
    static constexpr size_t kEfsLengthOffset = 50;

    // Every field; the length at 50 says no $EFS stream (16).
    void Init();
    // The field at 50: 16 + the $EFS stream's length.
    void SetEfsStreamBytes(uint32_t efsBytes);
    // The $EFS stream's length read back from a header written by Init and
    // SetEfsStreamBytes; nothing when the bytes are not such a header.
    [[nodiscard]] static std::optional<uint32_t> ParseEfsStreamBytes(std::span<const uint8_t> bytes);

    std::array<uint8_t, kBytes> m_bytes{};
};

class CEfsStreamHeader {
public:
    static constexpr size_t kBytes = 42;
    void Init();
    std::array<uint8_t, kBytes> m_bytes{};
};

class CEfsBlockHeader {
public:
    static constexpr size_t kBytes = 512;
    // Ciphertext bytes in one block at most.
    static constexpr uint32_t kMaxBlockBytes = 65536;

    // A block of dataBytes (at most kMaxBlockBytes) at position index, with
    // fileBytesLeft bytes of the file not covered by earlier blocks. The
    // index field is 16 bits wide and wraps after 65,536 blocks (4 GiB).
    void Init(uint32_t index, uint32_t dataBytes, uint64_t fileBytesLeft);
    std::array<uint8_t, kBytes> m_bytes{};
};

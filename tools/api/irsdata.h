// The saved-scan contract: what a record needs to save and load itself. The
// section GUIDs, the sizes, the file header, the store interface IRSData and
// its field helpers, and the store's failures (tools/api/rsexception.h). The
// store itself (CRSData, CRSDataEx) lives in recovery/rsdata.h; the records of
// device/, filesystem/ and deep_scan/ see only this.
// Layout: docs/formats/savedscan.md.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tools/api/rsexception.h"

// A GUID as Windows lays it out in memory: u32, u16, u16 little-endian, then 8 bytes.
struct RSGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    [[nodiscard]] std::array<uint8_t, 16> Bytes() const;
    [[nodiscard]] bool operator==(const RSGuid& other) const = default;
};

// {2CB3F4EA-3305-3AB6-F4A8-145A233953B1}: file magic, repeated in every section header.
inline constexpr RSGuid RS_FILE_MAGIC{0x2CB3F4EA, 0x3305, 0x3AB6, {0xF4, 0xA8, 0x14, 0x5A, 0x23, 0x39, 0x53, 0xB1}};

inline constexpr RSGuid RS_SECTION_PAGE_LIST{0x6EAE44F3, 0x5CA7, 0x49F8, {0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA}};
inline constexpr RSGuid RS_SECTION_NODE_TREE{0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};
inline constexpr RSGuid RS_SECTION_DEVICE{0xB071A676, 0x0228, 0x345B, {0x1A, 0x2E, 0x33, 0x04, 0x2A, 0x77, 0xB6, 0x33}};
inline constexpr RSGuid RS_SECTION_PARTITION{0x22F3F416, 0x2317, 0x3567, {0xAE, 0x33, 0x21, 0xB2, 0x11, 0x4E, 0xD9, 0x98}};
inline constexpr RSGuid RS_SECTION_CONTROLLERS{0x302B4294, 0xF432, 0x2E33, {0xA1, 0x0F, 0x2D, 0x12, 0x87, 0x56, 0x1D, 0x44}};
inline constexpr RSGuid RS_SECTION_FOUND_PARTITIONS{0x9332EB42, 0x887D, 0x4145, {0x93, 0x7D, 0xC3, 0xC9, 0x18, 0xEA, 0x09, 0xFE}};
inline constexpr RSGuid RS_SECTION_RAW_FILES{0x0F1F07F1, 0xA023, 0x4DEF, {0x94, 0x0E, 0x2C, 0xE8, 0x0A, 0x7A, 0x8D, 0x3D}};

inline constexpr int RS_FILE_VERSION = 2;          // written; 1 and 2 are read
inline constexpr int RS_MAX_DESCRIPTION = 100;
inline constexpr size_t RS_FILE_HEADER_SIZE = 124;
inline constexpr size_t RS_SECTION_HEADER_SIZE = 36;
inline constexpr size_t RS_PIECE_SIZE = 4096;        // data bytes per piece at most
inline constexpr uint16_t RS_PIECE_COMPRESSED = 0x8000;
inline constexpr size_t RS_BUFFER_SIZE = 512 * 1024; // write and raw read buffer

// A GUID from 16 bytes in the Windows memory layout (zeros past a short span).
RSGuid ParseRSGuid(std::span<const uint8_t> bytes);

// The 124-byte file header, decoded. Bytes past the description length are
// kept so that rewriting the header leaves them as they were.
struct CRSFileHeader {
    RSGuid magic = RS_FILE_MAGIC;
    int32_t version = 0;
    int32_t descriptionLength = 0;
    char description[RS_MAX_DESCRIPTION] = {};

    // Parse from at least 124 bytes; false when fewer are given.
    bool Parse(std::span<const uint8_t> bytes);
    [[nodiscard]] std::array<uint8_t, RS_FILE_HEADER_SIZE> Serialize() const;
};

// The 36-byte header in front of every section's payload: the file magic,
// the section's GUID and the u32 stored payload length (piece headers plus
// stored piece bytes).
struct CRSSectionHeader {
    RSGuid magic = RS_FILE_MAGIC;
    RSGuid guid{};
    uint32_t length = 0;

    // Parse from at least 36 bytes; false when fewer are given.
    bool Parse(std::span<const uint8_t> bytes);
    [[nodiscard]] std::array<uint8_t, RS_SECTION_HEADER_SIZE> Serialize() const;
};

// The u16 in front of every piece: bit 15 set when the piece is a zlib
// stream, bits 12 to 14 zero, bits 0 to 11 the stored byte count - 1.
struct CRSPieceHeader {
    uint16_t value = 0;

    // storedBytes is 1 to 4096.
    [[nodiscard]] static CRSPieceHeader Make(bool compressed, uint32_t storedBytes) {
        return {static_cast<uint16_t>((compressed ? RS_PIECE_COMPRESSED : 0) | ((storedBytes - 1) & 0x0FFFu))};
    }
    [[nodiscard]] bool IsCompressed() const { return (value & RS_PIECE_COMPRESSED) != 0; }
    [[nodiscard]] uint32_t GetStoredBytes() const { return (value & 0x0FFFu) + 1; }
};

enum RSMode : int { RS_MODE_READ = 0, RS_MODE_WRITE = 1 };

// The store interface, in the design's slot order. Failures other than the
// header reads are thrown as CRSException.
class IRSData {
public:
    virtual ~IRSData() = default;
    // Reads 124 bytes at the current position: magic matches, version 1 or 2.
    [[nodiscard]] virtual bool IsValid() = 0;
    virtual bool Open(const char* path, bool create) = 0;
    virtual void Close() = 0;
    virtual bool WriteHeader(const CRSFileHeader& header) = 0;
    virtual bool ReadHeader(CRSFileHeader& header) = 0;
    virtual int GetVersion() = 0;
    virtual bool SetVersion(int version) = 0;
    virtual bool SetDescription(const char* text) = 0;
    virtual bool GetDescription(char* buffer, int size) = 0;
    virtual bool OpenSection(const RSGuid* guid) = 0;
    virtual void CloseSection() = 0;
    [[nodiscard]] virtual uint32_t GetSectionSize() = 0;
    virtual bool Read(void* buffer, uint32_t n) = 0;
    virtual bool Write(const void* buffer, uint32_t n) = 0;
};

// Field helpers for records written "one field per call, little-endian".
// Integers of 1, 2, 4 or 8 bytes and doubles (IEEE-754, as their bit pattern).
template <class T>
void RSWriteValue(IRSData* store, T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    uint8_t bytes[sizeof(T)];
    uint64_t bits = 0;
    if constexpr (std::is_floating_point_v<T>) {
        static_assert(sizeof(T) == 8);
        bits = std::bit_cast<uint64_t>(value);
    } else {
        bits = static_cast<uint64_t>(value);
    }
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    store->Write(bytes, sizeof(T));
}

template <class T>
T RSReadValue(IRSData* store) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    uint8_t bytes[sizeof(T)] = {};
    store->Read(bytes, sizeof(T));
    uint64_t bits = 0;
    for (size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | bytes[i];
    if constexpr (std::is_floating_point_v<T>) {
        static_assert(sizeof(T) == 8);
        return std::bit_cast<double>(bits);
    } else {
        return static_cast<T>(bits);
    }
}

// The saved-scan store: a 124-byte header, then GUID-tagged sections whose
// payload is cut into independently zlib-compressed pieces of 4096 bytes.
// Layout: docs/formats/savedscan.md.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "device/winfile.h"
#include "recovery/rsexception.h"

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

// The folder saved scans live in (the per-user data folder; the window layer
// passes it in). Empty until set.
void SetSavedScanFolder(const std::string& folder);
[[nodiscard]] std::string GetSavedScanFolder();

// The process-wide reader and writer, built on first use and destroyed at exit.
IRSData* GetResultReader();
IRSData* GetResultWriter();

class ICompressor;
class IDecompressor;

// The store over one file. Its own payload coding is plain bytes; CRSDataEx
// adds the compressed pieces. The writer builds a new file as "<path>.tmp"
// and renames it over <path> at Close when nothing failed, so a crash or a
// failed save never leaves a half-written saved scan under the real name.
class CRSData : public IRSData {
public:
    explicit CRSData(RSMode mode);
    ~CRSData() override;
    CRSData(const CRSData&) = delete;
    CRSData& operator=(const CRSData&) = delete;

    bool IsValid() override;
    bool Open(const char* path, bool create) override;
    void Close() override;
    bool WriteHeader(const CRSFileHeader& header) override;
    bool ReadHeader(CRSFileHeader& header) override;
    int GetVersion() override;
    bool SetVersion(int version) override;
    bool SetDescription(const char* text) override;
    bool GetDescription(char* buffer, int size) override;
    bool OpenSection(const RSGuid* guid) override;
    void CloseSection() override;
    uint32_t GetSectionSize() override;
    bool Read(void* buffer, uint32_t n) override;
    bool Write(const void* buffer, uint32_t n) override;

    [[nodiscard]] RSMode GetMode() const { return m_mode; }
    [[nodiscard]] RSError GetError() const { return m_error; }

protected:
    // Writes the buffered payload out and empties the buffer; a failure is
    // left for Write or CloseSection to throw.
    virtual void Flush();
    // Copies up to n decoded payload bytes; fewer only at the payload's end.
    virtual uint32_t ReadPayload(uint8_t* out, uint32_t n);
    // Forgets any decoded state of the open section.
    virtual void ResetSectionState() {}

    [[noreturn]] void Fail(RSError code);
    // Appends bytes at the end of the file and counts them into the section's
    // stored length; false (and the write failure kept) on a failed write or
    // a section that would outgrow m_sectionLimit.
    bool AppendPayload(const uint8_t* data, size_t size);
    // Reads stored payload bytes of the open section, never past its end.
    uint32_t ReadStored(uint8_t* out, uint32_t n);
    [[nodiscard]] uint64_t StoredRemaining() const { return m_payloadLength - m_consumed; }

    std::vector<uint8_t> m_buffer;  // 512 KiB: payload waiting to be written
    size_t m_fill = 0;
    uint64_t m_sectionLimit = UINT32_MAX;  // the stored length is a u32

private:
    bool ReadHeaderAt0(CRSFileHeader& header);
    [[nodiscard]] uint64_t FileSize();

    RSMode m_mode;
    CWinFile m_file;
    std::string m_path;     // the name the saved scan gets
    std::string m_tmpPath;  // what the writer writes into until Close
    bool m_sectionOpen = false;
    uint64_t m_sectionHeaderPos = 0;
    uint64_t m_payloadPos = 0;
    uint64_t m_payloadLength = 0;  // stored length (reader: clamped to the file)
    uint32_t m_storedLength = 0;   // as the section header says
    uint64_t m_consumed = 0;       // stored bytes read so far
    RSError m_error = RS_ERR_NONE;  // the last failure; cleared by Open
    bool m_writeFailed = false;     // sticky until Open: the file being written is broken
};

// The store the program uses: payload cut into pieces of 4096 bytes, each
// compressed on its own when that makes it smaller.
class CRSDataEx : public CRSData {
public:
    explicit CRSDataEx(RSMode mode);
    ~CRSDataEx() override;

protected:
    void Flush() override;
    uint32_t ReadPayload(uint8_t* out, uint32_t n) override;
    void ResetSectionState() override;

private:
    // Decodes the next piece into m_piece; false at the end of the payload.
    bool DecodeNextPiece();
    // Makes at least `need` undecoded bytes available in m_raw.
    bool FillRaw(size_t need);

    ICompressor* m_compressor = nullptr;      // made on first use
    IDecompressor* m_decompressor = nullptr;  // made on first use
    std::vector<uint8_t> m_raw;               // 512 KiB of stored payload being decoded
    size_t m_rawStart = 0;
    size_t m_rawEnd = 0;
    uint8_t m_piece[RS_PIECE_SIZE] = {};
    uint32_t m_pieceLength = 0;
    uint32_t m_piecePos = 0;
};

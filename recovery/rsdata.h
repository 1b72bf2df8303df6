// The saved-scan store: a 124-byte header, then GUID-tagged sections whose
// payload is cut into independently zlib-compressed pieces of 4096 bytes.
// The contract the records use is tools/api/irsdata.h.
// Layout: docs/formats/savedscan.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/winfile.h"
#include "platform/readbuffer.h"
#include "tools/api/irsdata.h"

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
// Files the writer makes are private to the user (mode 0600).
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
    // Writer: closes without keeping anything of this file. A new file being
    // written is removed; an earlier file of that name stays as it was.
    void Discard();
    // Writer, after Close: whether the file written is in place under its name.
    [[nodiscard]] bool Committed() const;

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
    bool m_discarding = false;
    bool m_committed = false;       // the last file written is in place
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
    platform::ReadBuffer m_raw;               // 512 KiB of stored payload being decoded
    size_t m_rawStart = 0;
    size_t m_rawEnd = 0;
    uint8_t m_piece[RS_PIECE_SIZE] = {};
    uint32_t m_pieceLength = 0;
    uint32_t m_piecePos = 0;
};

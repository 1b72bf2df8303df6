/*
 * Stores a saved scan as a file header followed by sections, each with a GUID, a length and a
 * payload, and holds the folder the scans go to. CRSData does the file work; CRSDataEx overrides
 * the flush and the payload read, so the same Write and Read calls pass through separately
 * compressed pieces. Writing runs Open, SetVersion, then OpenSection, Write and CloseSection per
 * section, then Close. A failed payload write sets m_writeFailed, which later calls check and
 * which keeps Close from committing. Reading looks each section up by GUID, starting from the
 * first.
 */
#include "recovery/rsdata.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "recovery/compressor.h"
#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {
// Function-local statics are built on first use, so a call made while other static objects are
// being set up still finds the lock and the folder ready.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}
std::string& FolderSlot() {
    static std::string folder;
    return folder;
}
}  // namespace

// A folder that is not empty is kept with a final slash, so a file name can be appended directly:
// "/a" becomes "/a/". An empty one stays empty, which callers read as no folder set.
void SetSavedScanFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(FolderLock());
    FolderSlot() = folder;
    if (!FolderSlot().empty() && FolderSlot().back() != '/') FolderSlot() += '/';
}

// Returns a copy made under the lock; a reference would let another thread change the string while
// the caller reads it.
std::string GetSavedScanFolder() {
    std::lock_guard<std::mutex> hold(FolderLock());
    return FolderSlot();
}

// ---- CRSData ---------------------------------------------------------------

CRSData::CRSData(RSMode mode) : m_mode(mode) {}

// Virtual calls made from here reach only CRSData's own Flush, so a derived class that overrides
// it has to close the file in its own destructor.
CRSData::~CRSData() { Close(); }

// Does not return: the checks that call it rely on the throw to stop the method.
void CRSData::Fail(RSError code) {
    m_error = code;
    throw CRSException(code);
}

// Ends any session still open, which may commit its file, before starting the next. For a writer,
// create sends the data to a ".tmp" beside the target, while without it the target itself is
// opened and changed in place.
bool CRSData::Open(const char* path, bool create) {
    Close();
    m_error = RS_ERR_NONE;
    m_committed = false;
    if (!path || !*path) return false;
    m_writeFailed = false;
    m_path = path;
    m_tmpPath.clear();
    bool ok = false;
    // Saved scans name the user's disks and files: only the user may read them.
    constexpr unsigned kPrivateFile = 0600;
    if (m_mode == RS_MODE_READ) {
        ok = m_file.Open(path, CWinFile::kRead);
    } else if (create) {
        m_tmpPath = m_path + ".tmp";
        // A leftover of a crashed save is removed rather than emptied, so the
        // new file is made afresh with the private mode, not the old one's.
        ::unlink(m_tmpPath.c_str());
        ok = m_file.Open(m_tmpPath.c_str(), CWinFile::kCreateAlways, kPrivateFile);
    } else {
        ok = m_file.Open(path, CWinFile::kOpenAlways, kPrivateFile);
    }
    if (!ok) {
        m_path.clear();
        m_tmpPath.clear();
    }
    return ok;
}

// The section is finished while the file is still open, and the rename comes after the file is
// closed, so the target's name goes to a complete file. Without an open file nothing happens, so
// Committed() keeps the last session's answer. Store failures are caught here, which lets the
// destructors call it.
void CRSData::Close() {
    if (!m_file.IsOpen()) return;
    if (m_mode == RS_MODE_WRITE && m_sectionOpen) {
        try {
            CloseSection();
        } catch (const CRSException&) {
            // The write failure is kept: the file is not committed below.
        }
    }
    m_sectionOpen = false;
    ResetSectionState();
    m_file.Close();
    // Provisional when there is a ".tmp": the rename below can still take it back.
    m_committed = m_mode == RS_MODE_WRITE && !m_discarding && !m_writeFailed;
    if (!m_tmpPath.empty()) {
        if (m_discarding) {
            ::unlink(m_tmpPath.c_str());
        } else if (m_writeFailed || std::rename(m_tmpPath.c_str(), m_path.c_str()) != 0) {
            ::unlink(m_tmpPath.c_str());  // the previous file, if any, stays as it was
            m_writeFailed = true;
            m_committed = false;
            m_error = RS_ERR_WRITE_FAILED;
        }
    }
    m_tmpPath.clear();
    m_path.clear();
}

// Closes without committing: buffered bytes are dropped and the ".tmp" is removed, so a file
// already under the target's name stays. A file opened in place has no ".tmp" and keeps what has
// reached it. The flag is lowered again so that the next session can commit.
void CRSData::Discard() {
    if (!m_file.IsOpen()) return;
    m_discarding = true;
    m_sectionOpen = false;  // nothing of the open section is flushed
    m_fill = 0;
    Close();
    m_discarding = false;
}

bool CRSData::Committed() const { return m_committed; }

// Measures by seeking to the end and then goes back. A position of ~0 means failure and gives size
// 0, with which OpenSection finds no section.
uint64_t CRSData::FileSize() {
    const uint64_t here = m_file.GetPosition();
    m_file.SeekToEnd();
    const uint64_t size = m_file.GetPosition();
    if (here != ~0ull) m_file.Seek(here);
    return size == ~0ull ? 0 : size;
}

namespace {
// One read call may return less than asked; loop until done or the end.
uint32_t ReadFully(CWinFile& file, uint8_t* out, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const uint32_t got = file.Read(out + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}
}  // namespace

// Moves the file position, which is harmless within a section because ReadStored and AppendPayload
// seek before they touch the file.
bool CRSData::ReadHeaderAt0(CRSFileHeader& header) {
    if (!m_file.IsOpen() || !m_file.Seek(0)) return false;
    uint8_t bytes[RS_FILE_HEADER_SIZE];
    if (ReadFully(m_file, bytes, sizeof(bytes)) != sizeof(bytes)) return false;
    return header.Parse(bytes);
}

// Judges the header alone; a missing or damaged section shows only when it is opened or read.
bool CRSData::IsValid() {
    CRSFileHeader header;
    if (!ReadHeaderAt0(header)) return false;
    return header.magic == RS_FILE_MAGIC && (header.version == 1 || header.version == 2);
}

bool CRSData::ReadHeader(CRSFileHeader& header) { return ReadHeaderAt0(header); }

bool CRSData::WriteHeader(const CRSFileHeader& header) {
    if (m_mode != RS_MODE_WRITE || !m_file.IsOpen() || !m_file.Seek(0)) return false;
    const auto bytes = header.Serialize();
    const bool ok = m_file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Back to the end, so that what is written next does not land on the first section.
    m_file.SeekToEnd();
    return ok;
}

// A header that cannot be read gives 0, while version 3 or later throws. The magic is not looked
// at here; IsValid does that.
int CRSData::GetVersion() {
    if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
    CRSFileHeader header;
    if (!ReadHeaderAt0(header)) return 0;
    if (header.version >= 3) Fail(RS_ERR_BAD_HEADER);
    return header.version;
}

// Has to come before the first OpenSection of a new file: sections are appended at the end, and
// the reader expects the first one right behind the file header. Later calls read the header back,
// so a description already set survives.
bool CRSData::SetVersion(int version) {
    if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
    CRSFileHeader header;
    if (!ReadHeaderAt0(header)) header = CRSFileHeader();  // the first SetVersion makes the header
    header.version = version;
    return WriteHeader(header);
}

bool CRSData::SetDescription(const char* text) {
    if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
    CRSFileHeader header;
    // The description lives in an existing header, so SetVersion goes first; on an empty file this
    // returns false.
    if (!ReadHeaderAt0(header)) return false;
    // Cut at a character boundary: never half a UTF-8 sequence in the field.
    const std::string cut = CutUtf8(text ? text : "", RS_MAX_DESCRIPTION);
    std::memcpy(header.description, cut.data(), cut.size());  // bytes past it stay as they were
    header.descriptionLength = static_cast<int32_t>(cut.size());
    return WriteHeader(header);
}

bool CRSData::GetDescription(char* buffer, int size) {
    if (!buffer || size < 1) return false;
    if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
    CRSFileHeader header;
    if (!ReadHeaderAt0(header)) return false;
    // The length comes from the file and bounds the view taken below, so it is checked before use.
    if (header.descriptionLength < 0 || header.descriptionLength > RS_MAX_DESCRIPTION) Fail(RS_ERR_BAD_HEADER);
    // One byte is kept for the terminator: with size 41 and a stored length of 100, at most 40
    // bytes are copied.
    const size_t want = std::min<size_t>(static_cast<size_t>(size) - 1, static_cast<size_t>(header.descriptionLength));
    const std::string cut =
        CutUtf8(std::string_view(header.description, static_cast<size_t>(header.descriptionLength)), want);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return true;
}

// A writer appends a new section, a reader searches for one. Writing the same GUID twice makes two
// sections, of which the reader finds the first. A section still open is closed first, even when
// guid is null.
bool CRSData::OpenSection(const RSGuid* guid) {
    if (m_sectionOpen) CloseSection();
    if (!guid) return false;
    if (!m_file.IsOpen()) Fail(m_mode == RS_MODE_WRITE ? RS_ERR_WRITE_FAILED : RS_ERR_SECTION_NOT_FOUND);
    if (m_mode == RS_MODE_WRITE) {
        if (m_writeFailed) Fail(RS_ERR_WRITE_FAILED);  // a failed write before: the file is broken
        m_file.SeekToEnd();
        const uint64_t pos = m_file.GetPosition();
        // Written with its default length for now, since the payload's size is unknown until
        // CloseSection fills it in.
        CRSSectionHeader fresh;
        fresh.guid = *guid;
        const auto header = fresh.Serialize();
        if (pos == ~0ull || !m_file.Write(header.data(), static_cast<uint32_t>(header.size()))) {
            m_writeFailed = true;
            Fail(RS_ERR_WRITE_FAILED);
        }
        m_sectionHeaderPos = pos;
        m_payloadPos = pos + RS_SECTION_HEADER_SIZE;
        m_payloadLength = 0;
        m_storedLength = 0;
        m_consumed = 0;
        m_fill = 0;
        m_sectionOpen = true;
        ResetSectionState();
        return true;
    }
    // Reader: walk the headers from the end of the file header. A header
    // without the magic ends the sections (a save that stopped half-way leaves
    // payload where a header would be); a length past the file's end too.
    const uint64_t size = FileSize();
    uint64_t pos = RS_FILE_HEADER_SIZE;
    for (;;) {
        // The first test keeps size - pos from wrapping in the second.
        if (pos > size || size - pos < RS_SECTION_HEADER_SIZE) Fail(RS_ERR_SECTION_NOT_FOUND);
        uint8_t bytes[RS_SECTION_HEADER_SIZE];
        if (!m_file.Seek(pos) || ReadFully(m_file, bytes, sizeof(bytes)) != sizeof(bytes))
            Fail(RS_ERR_SECTION_NOT_FOUND);
        CRSSectionHeader header;
        header.Parse(bytes);
        if (header.magic != RS_FILE_MAGIC) Fail(RS_ERR_SECTION_NOT_FOUND);
        const uint32_t length = header.length;
        const uint64_t payload = pos + RS_SECTION_HEADER_SIZE;
        if (header.guid == *guid) {
            m_sectionHeaderPos = pos;
            m_payloadPos = payload;
            m_storedLength = length;
            // A length past the file's end reads what is there, then runs short.
            m_payloadLength = std::min<uint64_t>(length, size - payload);
            m_consumed = 0;
            m_sectionOpen = true;
            ResetSectionState();
            return true;
        }
        if (length > size - payload) Fail(RS_ERR_SECTION_NOT_FOUND);
        pos = payload + length;  // 64-bit: no wrap
    }
}

// Flush comes first because it adds the last buffered bytes to m_storedLength; only then is the
// total right for the header. The state is reset before the throw, so a later Close does not try
// the failed section again.
void CRSData::CloseSection() {
    if (!m_sectionOpen) return;
    if (m_mode == RS_MODE_WRITE) {
        if (!m_writeFailed) Flush();
        if (!m_writeFailed) {
            uint8_t length[4];
            ByteWriter(length, 4).Le32(0, m_storedLength);
            // The length field lies 32 bytes into the section header: for a section at 1000 it is
            // written at 1032.
            if (!m_file.Seek(m_sectionHeaderPos + 32) || !m_file.Write(length, 4)) m_writeFailed = true;
            m_file.SeekToEnd();
        }
    }
    m_sectionOpen = false;
    m_fill = 0;
    ResetSectionState();
    if (m_mode == RS_MODE_WRITE && m_writeFailed) Fail(RS_ERR_WRITE_FAILED);
}

// Counts bytes as stored. For CRSDataEx that means piece headers and compressed data, not what
// Read can deliver, and while writing it leaves out what still waits in the buffer.
uint32_t CRSData::GetSectionSize() {
    if (!m_sectionOpen) Fail(RS_ERR_NO_SECTION);
    return m_storedLength;
}

bool CRSData::Write(const void* buffer, uint32_t n) {
    if (m_mode != RS_MODE_WRITE) Fail(RS_ERR_WRONG_MODE);
    if (!m_sectionOpen) Fail(RS_ERR_NO_SECTION);
    if (m_writeFailed) Fail(RS_ERR_WRITE_FAILED);
    if (n && !buffer) return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (m_buffer.size() != RS_BUFFER_SIZE) m_buffer.assign(RS_BUFFER_SIZE, 0);
    // Fills the buffer and flushes whenever it is full. With 10 bytes of room and n = 25, 10 go
    // in, the flush empties the buffer, and the other 15 start it again.
    while (n > 0) {
        const size_t room = RS_BUFFER_SIZE - m_fill;
        const size_t take = std::min<size_t>(room, n);
        std::memcpy(m_buffer.data() + m_fill, in, take);
        m_fill += take;
        in += take;
        n -= static_cast<uint32_t>(take);
        if (m_fill == RS_BUFFER_SIZE) {
            Flush();
            if (m_writeFailed) Fail(RS_ERR_WRITE_FAILED);
        }
    }
    return true;
}

bool CRSData::Read(void* buffer, uint32_t n) {
    if (m_mode != RS_MODE_READ) Fail(RS_ERR_WRONG_MODE);
    if (!m_sectionOpen) Fail(RS_ERR_NO_SECTION);
    if (n == 0) return true;
    if (!buffer) return false;
    // A short read throws, but the bytes that were there are already in the caller's buffer and
    // count as read.
    if (ReadPayload(static_cast<uint8_t*>(buffer), n) != n) Fail(RS_ERR_SHORT_READ);
    return true;
}

// Failures only set m_writeFailed, because Flush returns nothing; Write and CloseSection look at
// the flag afterwards and throw.
bool CRSData::AppendPayload(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    // The stored length is a u32: refuse rather than wrap.
    if (size > m_sectionLimit - m_storedLength) {
        m_writeFailed = true;
        return false;
    }
    m_file.SeekToEnd();
    size_t done = 0;
    while (done < size) {
        // The file takes a 32-bit count, so a larger size goes out in parts of at most 1 GiB.
        const uint32_t part = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30));
        if (!m_file.Write(data + done, part)) {
            m_writeFailed = true;
            return false;
        }
        done += part;
    }
    m_storedLength += static_cast<uint32_t>(size);
    return true;
}

void CRSData::Flush() {
    if (m_fill == 0) return;
    AppendPayload(m_buffer.data(), m_fill);
    // Emptied even after a failed append: the flag already marks the file as broken, and there is
    // no second try.
    m_fill = 0;
}

// The request is cut to what the section still holds, so the next section's header is never taken
// for payload. A result below n means the end of the section or a failed read.
uint32_t CRSData::ReadStored(uint8_t* out, uint32_t n) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, StoredRemaining()));
    if (want == 0 || !m_file.Seek(m_payloadPos + m_consumed)) return 0;
    const uint32_t got = ReadFully(m_file, out, want);
    m_consumed += got;
    return got;
}

uint32_t CRSData::ReadPayload(uint8_t* out, uint32_t n) { return ReadStored(out, n); }

// ---- CRSDataEx -------------------------------------------------------------

CRSDataEx::CRSDataEx(RSMode mode) : CRSData(mode) {}

CRSDataEx::~CRSDataEx() {
    Close();  // flushes through this class while it still exists
    delete m_compressor;
    delete m_decompressor;
}

// Raw and decoded bytes belong to one section; kept, they would be handed out as the start of the
// next.
void CRSDataEx::ResetSectionState() {
    m_rawStart = m_rawEnd = 0;
    m_pieceLength = m_piecePos = 0;
}

// Cuts the buffer into pieces, each a two-byte little-endian header followed by packed or plain
// bytes. 5000 bytes make pieces of 4096 and 904. Each piece is a stream of its own, so it can be
// decoded without the ones before it.
void CRSDataEx::Flush() {
    if (m_fill == 0) return;
    // zlib's bound for 4096 bytes is far below this; the size is the format's.
    constexpr uint32_t kOutSize = 8190;
    std::vector<uint8_t> out;
    // Room for the worst case, every piece plain with its two header bytes: 5004 for 5000 bytes in
    // two pieces.
    out.reserve(m_fill + m_fill / RS_PIECE_SIZE * 2 + 2);
    uint8_t packed[kOutSize];
    if (!m_compressor) m_compressor = CreateCompressor(COMPRESSOR_ZLIB);
    for (size_t at = 0; at < m_fill; at += RS_PIECE_SIZE) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(RS_PIECE_SIZE, m_fill - at));
        const uint8_t* piece = m_buffer.data() + at;
        uint32_t d = 0;
        bool compressed = false;
        if (m_compressor && m_compressor->Init(5, 0) == Z_OK) {
            m_compressor->SetInput(piece, length);
            m_compressor->SetOutput(packed, kOutSize);
            int rc = Z_OK;
            // The turns are bounded so that a compressor that makes no progress cannot hang the
            // save. Input left over means no Z_STREAM_END, and the piece is stored plain.
            for (int turns = 0; rc == Z_OK && m_compressor->GetAvailIn() > 0 && turns < 16; ++turns)
                rc = m_compressor->Deflate(false);
            if (rc == Z_OK && m_compressor->GetAvailIn() == 0) rc = m_compressor->Deflate(true);
            d = kOutSize - m_compressor->GetAvailOut();
            // Packed data is used only when the stream is complete and shorter than the input. If
            // 904 bytes pack to 904 or more, or the compressor fails, the plain bytes go out, so a
            // failure costs space but no data.
            compressed = rc == Z_STREAM_END && d > 0 && d < length;
            m_compressor->End();
        }
        const CRSPieceHeader header = CRSPieceHeader::Make(compressed, compressed ? d : length);
        out.push_back(static_cast<uint8_t>(header.value));
        out.push_back(static_cast<uint8_t>(header.value >> 8));
        if (compressed)
            out.insert(out.end(), packed, packed + d);
        else
            out.insert(out.end(), piece, piece + length);
    }
    m_fill = 0;
    AppendPayload(out.data(), out.size());
}

// Makes at least need undecoded bytes available from m_rawStart, and reads ahead as far as the
// buffer allows. With 10 bytes left at offset 100 and need = 50, the 10 move to the front and at
// least 40 more are read. False means the stored bytes ran out first.
bool CRSDataEx::FillRaw(size_t need) {
    if (m_rawEnd - m_rawStart >= need) return true;
    if (m_raw.size() != RS_BUFFER_SIZE) m_raw.assign(RS_BUFFER_SIZE, 0);
    // Move what is not decoded yet to the front, then read more.
    if (m_rawStart > 0) {
        std::memmove(m_raw.data(), m_raw.data() + m_rawStart, m_rawEnd - m_rawStart);
        m_rawEnd -= m_rawStart;
        m_rawStart = 0;
    }
    while (m_rawEnd < need) {
        const uint32_t got =
            ReadStored(m_raw.data() + m_rawEnd, static_cast<uint32_t>(RS_BUFFER_SIZE - m_rawEnd));
        if (got == 0) break;
        m_rawEnd += got;
    }
    return m_rawEnd - m_rawStart >= need;
}

bool CRSDataEx::DecodeNextPiece() {
    m_pieceLength = m_piecePos = 0;
    // The one regular end: nothing buffered and nothing left in the section. A section that stops
    // inside a piece or its header throws a short read instead.
    if (m_rawEnd == m_rawStart && StoredRemaining() == 0) return false;
    if (!FillRaw(2)) Fail(RS_ERR_SHORT_READ);
    const CRSPieceHeader header{static_cast<uint16_t>(m_raw[m_rawStart] | (m_raw[m_rawStart + 1] << 8))};
    const uint32_t n = header.GetStoredBytes();
    if (!FillRaw(2 + size_t{n})) Fail(RS_ERR_SHORT_READ);
    // Taken only after the second FillRaw, which may have moved the bytes and changed m_rawStart.
    const uint8_t* stored = m_raw.data() + m_rawStart + 2;
    if (header.IsCompressed()) {
        if (!m_decompressor) m_decompressor = CreateDecompressor(COMPRESSOR_ZLIB);
        if (!m_decompressor || m_decompressor->Init() != Z_OK) Fail(RS_ERR_CORRUPT);
        m_decompressor->SetInput(stored, n);
        m_decompressor->SetOutput(m_piece, RS_PIECE_SIZE);
        const int rc = m_decompressor->Inflate();
        const uint32_t left = m_decompressor->GetAvailIn();
        m_pieceLength = RS_PIECE_SIZE - m_decompressor->GetAvailOut();
        m_decompressor->End();
        // Only a whole stream that fits the 4096-byte piece and uses exactly
        // the stored bytes is a piece; anything else is damage, never data.
        if (rc != Z_STREAM_END || left != 0) {
            m_pieceLength = 0;
            Fail(RS_ERR_CORRUPT);
        }
    } else {
        std::memcpy(m_piece, stored, n);
        m_pieceLength = n;
    }
    // Steps over the header and the stored bytes, 906 for n = 904, whatever length they decoded
    // to.
    m_rawStart += 2 + size_t{n};
    return true;
}

// A request may span pieces, and a piece may serve many requests. With 10 bytes left and n = 30,
// those 10 are copied, the next piece is decoded and 20 are taken from it. A piece of length zero
// just sends the loop on to the next.
uint32_t CRSDataEx::ReadPayload(uint8_t* out, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        if (m_piecePos == m_pieceLength && !DecodeNextPiece()) break;
        const uint32_t take = std::min(n - done, m_pieceLength - m_piecePos);
        std::memcpy(out + done, m_piece + m_piecePos, take);
        m_piecePos += take;
        done += take;
    }
    return done;
}

// ---- the process-wide store objects ----------------------------------------

IRSData* GetResultReader() {
    // One object shared by all callers: opening it closes the file an earlier caller still had
    // open.
    static CRSDataEx reader(RS_MODE_READ);
    return &reader;
}

IRSData* GetResultWriter() {
    // Shared like the reader. Its destructor closes a file still open at program exit, which
    // commits it unless a write failed, so a save that must not count has to be ended with
    // Discard.
    static CRSDataEx writer(RS_MODE_WRITE);
    return &writer;
}

// The pages of the hex and text previews, without drawing: a file is read
// through a window of at most 1 MiB, cut into lines, and one page of lines
// at a time is made into text for the preview's edit view.
//
// Hex lines are the 16 bytes at 16 * n: the offset, sixteen cells and an
// ASCII column. Text lines end at a line feed or after 160 bytes (159 for
// every line but the first), stepped back by one where the cut would fall
// after an odd run of bytes >= 0x80, so that a double-byte character is not
// split; the index of line starts is built once per file.
//
// Page text keeps the exact line ends "\r\n" and tabs of the preview's
// format; the view that shows it decides how. Sizes are 32-bit inside: a
// file above 104,857,600 bytes (100 MiB) is refused on its 64-bit length,
// before anything is narrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/readbuffer.h"
#include "tools/api/previewbytesource.h"

class CPreviewText {
public:
    static constexpr uint64_t kMaxFileSize = 104857600;
    static constexpr uint32_t kWindowSize = 1048576;

    virtual ~CPreviewText();

    // Loads the bytes of source (kept for later fetches). False, with the
    // view reset to no lines, when they cannot be loaded.
    bool SetFile(std::unique_ptr<IPreviewByteSource> source);
    // Frees the window; no lines, one line per page.
    void Reset();

    [[nodiscard]] uint32_t GetLineCount() const { return m_lineCount; }
    [[nodiscard]] uint32_t GetFileSize() const { return m_fileSize; }
    [[nodiscard]] int GetLinesPerPage() const { return m_linesPerPage; }
    // Lines that fit a view of clientHeight pixels with lines of lineHeight
    // pixels (at least 1 counted), less the hex view's header; at least one.
    // A view without lines keeps what it had.
    void CalcLinesPerPage(int clientHeight, int lineHeight);

    [[nodiscard]] virtual uint32_t OffsetToLine(uint32_t offset) const = 0;
    [[nodiscard]] virtual uint32_t LineToOffset(uint32_t line) const = 0;
    // One page from line first (pulled back so that the last page is full).
    [[nodiscard]] virtual std::string GetPageText(int64_t first) = 0;

    // The lines [first, last) of a page asked for at first: first is pulled
    // back when the page would run past the last line.
    void ClampPage(int64_t& first, int64_t& last) const;

    // Opens the source, takes its length and fills the window from offset 0.
    bool OpenFile();
    // The index into the window of count bytes at offset, reading the window
    // again from offset on a miss; -1 when they cannot all be had (a count
    // above the window's capacity fails at once).
    int Fetch(uint32_t offset, uint32_t count);
    [[nodiscard]] const uint8_t* Window() const { return m_buffer.get(); }

protected:
    virtual bool Load() = 0;
    // Lines of the view taken by a header.
    [[nodiscard]] virtual int HeaderLines() const { return 0; }

    uint32_t m_lineCount = 0;
    int m_linesPerPage = 1;
    uint32_t m_fileSize = 0;

private:
    std::unique_ptr<IPreviewByteSource> m_source;
    platform::ReadBlock m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_windowStart = 0;
    uint32_t m_windowEnd = 0;
};

class CHexPreviewText : public CPreviewText {
public:
    static constexpr const char* kHeader =
        "   Offset  \t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\t\t\tANSI ASCII\r\n";

    [[nodiscard]] uint32_t OffsetToLine(uint32_t offset) const override;
    [[nodiscard]] uint32_t LineToOffset(uint32_t line) const override;
    [[nodiscard]] std::string GetPageText(int64_t first) override;
    // Appends the lines [first, last); a line whose bytes cannot be read is
    // left out.
    void FormatLines(uint32_t first, uint32_t last, std::string& out);

protected:
    bool Load() override;
    [[nodiscard]] int HeaderLines() const override { return 1; }
};

class CTextPreviewText : public CPreviewText {
public:
    static constexpr uint32_t kFirstLineBytes = 160;

    [[nodiscard]] uint32_t OffsetToLine(uint32_t offset) const override;
    [[nodiscard]] uint32_t LineToOffset(uint32_t line) const override;
    [[nodiscard]] std::string GetPageText(int64_t first) override;
    // Line starts, then the file size as an end mark. Stops at the first
    // byte that cannot be read: the rest of the file is then the last line.
    void BuildLineIndex();
    void FormatLines(uint32_t first, uint32_t last, std::string& out);
    [[nodiscard]] const std::vector<uint32_t>& GetLineIndex() const { return m_lineIndex; }

protected:
    bool Load() override;

private:
    std::vector<uint32_t> m_lineIndex;
};

// Failures of the saved-scan store. Every failing store operation sets the
// store's error code and throws a CRSException carrying it, by value.
#pragma once

#include <exception>

enum RSError : int {
    RS_ERR_NONE = 0,
    RS_ERR_BAD_HEADER = 2,         // version 3 or higher, or a description length above 100
    RS_ERR_WRONG_MODE = 3,         // a read on the writer or a write on the reader
    RS_ERR_SHORT_READ = 5,         // the section ends before the bytes asked for
    RS_ERR_WRITE_FAILED = 6,       // a file write failed, or a section outgrew its u32 length
    RS_ERR_SECTION_NOT_FOUND = 7,
    RS_ERR_NO_SECTION = 8,         // read, write or size with no section open
    RS_ERR_CORRUPT = 9,            // a piece that does not inflate to at most 4096 bytes, or a record no save writes
};

class IRSException : public std::exception {
public:
    ~IRSException() override = default;
    [[nodiscard]] virtual RSError GetCode() const = 0;
};

class CRSException : public IRSException {
public:
    explicit CRSException(RSError code) : m_code(code) {}
    [[nodiscard]] RSError GetCode() const override { return m_code; }
    [[nodiscard]] const char* what() const noexcept override;

private:
    RSError m_code;
};

// The text of an error code, for logs and test messages.
const char* GetRSErrorText(RSError code);

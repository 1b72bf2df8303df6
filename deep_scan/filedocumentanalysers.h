// PDF, RTF, UTF-16 HTML and Access databases.
// Their walks scan the content: for the end-of-file comment, the closing
// brace, the closing tag, or the end of the database pages.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

class FilePDFAnalyser : public IRawFileAnalyser {
public:
    FilePDFAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "PDF"; }
};

class FileRTFAnalyser : public IRawFileAnalyser {
public:
    FileRTFAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "RTF"; }
};

class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
public:
    FileUnicodeHTMAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "UTML"; }
};

class FileMDBAnalyser : public IRawFileAnalyser {
public:
    FileMDBAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MDB"; }
};

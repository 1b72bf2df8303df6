// Analysers that take a carved file's length from its header sector (or give a
// fixed one, or none) and never walk the device, and the ones with no header
// test of their own, kept so that lookups by extension find them. The static
// Match functions are the header tests proper; the combined scan test uses
// them too.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

// "BM", zero reserved words at 6 and 8, a known DIB header size at 14; the
// size is the u32 at 2.
class FileBMPAnalyser : public IRawFileAnalyser {
public:
    FileBMPAnalyser();
    // 1 matched, 0 signature matched but the rest did not, -1 no signature.
    static int Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "BMP"; }
};

// Cabinet: "MSCF", zero reserved fields, version 1.3, non-zero size at 8.
class FileCABAnalyser : public IRawFileAnalyser {
public:
    FileCABAnalyser();
    static int Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "CAB"; }
};

// Compiled HTML help: "ITSF" header version 3 with its two GUIDs.
class FileCHMAnalyser : public IRawFileAnalyser {
public:
    FileCHMAnalyser();
    static bool Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "CHM"; }
};

// Outlook Express mail folders.
class FileDBXAnalyser : public IRawFileAnalyser {
public:
    FileDBXAnalyser();
    static bool Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "DBX"; }
};

// Enhanced metafile: " EMF" at 0x28, size at 0x30.
class FileEMFAnalyser : public IRawFileAnalyser {
public:
    FileEMFAnalyser();
    static bool Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "EMF"; }
};

// DOS EPS binary header; the size is a sum of its section lengths.
class FileEPSAnalyser : public IRawFileAnalyser {
public:
    FileEPSAnalyser();
    static bool Match(ByteView unit, uint64_t* size);
    // Plain-text EPS, as most programs write it: "%!PS-Adobe-" and "EPSF-"
    // on the first line. No size.
    static bool MatchText(ByteView unit);
    // Either form: the content check's test.
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "EPS"; }
};

// Icons and cursors: every directory entry must be plausible.
class FileICOAnalyser : public IRawFileAnalyser {
public:
    FileICOAnalyser();
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "ICO"; }
};

// No header test for the scan; its walk reports the cap whatever the data.
class FileGZAnalyser : public IRawFileAnalyser {
public:
    FileGZAnalyser();
    // The fixed head of a gzip member (RFC 1952): 1F 8B, method 8 (deflate),
    // no reserved flag bits, a known compression level and system. Only the
    // content check uses it: the scan does not carve gzip.
    static bool MatchMember(ByteView unit);
    bool Identify(const uint8_t*, CRawFileInfo*) override { return false; }
    [[nodiscard]] bool HasHeaderTest() const override { return false; }
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "GZ"; }
};

// Word for DOS / early Word documents.
class FileLowDocAnalyser : public IRawFileAnalyser {
public:
    FileLowDocAnalyser();
    static bool Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "DOC"; }
};

// Compound files; no length is known without the directory.
class FileOLEAnalyser : public IRawFileAnalyser {
public:
    FileOLEAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo*, iDevice*) override { return false; }
    std::string GetExtension() const override { return "OLE"; }
};

// OneNote section files, given a fixed 1 MiB.
class FileONEAnalyser : public IRawFileAnalyser {
public:
    FileONEAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "ONE"; }
};

// Outlook personal folders: "!BDN", size by format version.
class FilePSTAnalyser : public IRawFileAnalyser {
public:
    FilePSTAnalyser();
    static bool Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "PST"; }
};

// RIFF containers: WAV, AVI, CorelDRAW or plain RIFF; size = length + 8.
class FileRIFFAnalyser : public IRawFileAnalyser {
public:
    FileRIFFAnalyser();
    // The refined type, or 0 when the unit is no RIFF file.
    static int Match(ByteView unit, uint64_t* size);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "RIFF"; }
};

// Flash movies, plain ("FWS") or zlib-compressed ("CWS").
class FileSWFAnalyser : public IRawFileAnalyser {
public:
    FileSWFAnalyser();
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    std::string GetExtension() const override { return "SWF"; }
};

// Formats without a header test of their own.
class FileMNYAnalyser : public IRawFileAnalyser {
public:
    FileMNYAnalyser();
    bool Identify(const uint8_t*, CRawFileInfo*) override { return false; }
    [[nodiscard]] bool HasHeaderTest() const override { return false; }
    std::string GetExtension() const override { return "MNY"; }
};

class FileWMFAnalyser : public IRawFileAnalyser {
public:
    FileWMFAnalyser();
    bool Identify(const uint8_t*, CRawFileInfo*) override { return false; }
    [[nodiscard]] bool HasHeaderTest() const override { return false; }
    std::string GetExtension() const override { return "WMF"; }
};

class FileWPDAnalyser : public IRawFileAnalyser {
public:
    FileWPDAnalyser();
    bool Identify(const uint8_t*, CRawFileInfo*) override { return false; }
    [[nodiscard]] bool HasHeaderTest() const override { return false; }
    std::string GetExtension() const override { return "WPD"; }
};

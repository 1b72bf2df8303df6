// The scan's composite analyser: one ordered header test over every format
// the carving scan knows, and the size walk of each recognised type handed to
// the analyser of that type. Also the two analysers whose code sits beside it.
#pragma once

#include <array>
#include <cstdint>

#include "deep_scan/filearchiveanalysers.h"
#include "deep_scan/filedocumentanalysers.h"
#include "deep_scan/fileheaderanalysers.h"
#include "deep_scan/filejpganalyser.h"
#include "deep_scan/filemediaanalysers.h"
#include "deep_scan/filemp3analyser.h"
#include "deep_scan/filetifanalyser.h"
#include "deep_scan/filewalkanalysers.h"
#include "deep_scan/filezipanalyser.h"
#include "deep_scan/rawfileanalyser.h"

// Frames "0~" and six zero bytes; identified, never sized.
class FileDATAnalyser : public IRawFileAnalyser {
public:
    FileDATAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo*, iDevice*) override { return false; }
    std::string GetExtension() const override { return "DAT"; }
};

// Matroska / WebM (EBML): the length is the Segment element's end.
class FileWMVAnalyser : public IRawFileAnalyser {
public:
    FileWMVAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MKV"; }
    // The Matroska walk on the file's first bytes (at most 1024 used).
    static bool SizeFromHead(ByteView head, uint64_t* size);
};

// One EBML variable-length integer from at most available bytes: its length
// (1 to 8) and value, or -1. A value whose bits are all ones ("size not
// stated") sets *unknown, whatever its length.
int ReadEbmlVarInt(const uint8_t* bytes, size_t available, uint64_t* value, bool* unknown = nullptr);

class RawFileAndlyser : public IRawFileAnalyser {
public:
    RawFileAndlyser();
    // The combined header test; on a hit sets the type and, where the header
    // holds it, the size. Rows are tried in their fixed order; the first
    // byte picks the rows that can match through a table.
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    // Hands the record to the walk of its type and answers true whatever the
    // walk found; false for types without a walk.
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "DAT"; }

    // Whether the type has a size walk here.
    [[nodiscard]] static bool HasWalk(int type);

private:
    FileJPGAnalyser m_jpg;
    File3GPAnalyser m_3gp;
    FileASFAnalyser m_asf;
    FileCPTAnalyser m_cpt;
    FileCRWAnalyser m_crw;
    FileDWGAnalyser m_dwg;
    FileDXFAnalyser m_dxf;
    FileFLVAnalyser m_flv;
    FileGIFAnalyser m_gif;
    FileHTMAnalyser m_htm;
    FileICOAnalyser m_ico;
    FileLZHAnalyser m_lzh;
    FileMDBAnalyser m_mdb;
    FileMIDAnalyser m_mid;
    FileMOVAnalyser m_mov;
    FileMP3Analyser m_mp3;
    FileMP4Analyser m_mp4;
    FileOGGAnalyser m_ogg;
    FileOLEAnalyser m_ole;
    FilePDFAnalyser m_pdf;
    FilePNGAnalyser m_png;
    FilePSDAnalyser m_psd;
    FilePSPAnalyser m_psp;
    FileRARAnalyser m_rar;
    FileRTFAnalyser m_rtf;
    FileTARAnalyser m_tar;
    FileTIFAnalyser m_tif;
    FileWMVAnalyser m_wmv;
    FileZIPAnalyser m_zip;
    FileUnicodeHTMAnalyser m_unicodeHtm;
};

// The combined header test alone, for callers without a composite.
bool IdentifyRawHeader(const uint8_t* unit, CRawFileInfo* info);

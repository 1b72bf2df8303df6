// Media containers and images: QuickTime, MPEG-4, MIDI, Ogg, PNG, Photoshop, Paint Shop Pro.
// Each walk follows the format's length-prefixed atoms, chunks, pages or
// blocks from the file's start.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

class FileMOVAnalyser : public IRawFileAnalyser {
public:
    FileMOVAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MOV"; }
};

class FileMP4Analyser : public IRawFileAnalyser {
public:
    FileMP4Analyser();
    static bool Match(ByteView unit);
    // An ftyp box first, whatever its brands (iso5 for a fragmented file,
    // avc1, dash...): any ISO base media file.
    static bool MatchBox(ByteView unit);
    // Either: the content check's test.
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MP4"; }
};

class FileMIDAnalyser : public IRawFileAnalyser {
public:
    FileMIDAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "MID"; }
};

class FileOGGAnalyser : public IRawFileAnalyser {
public:
    FileOGGAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "OGG"; }
};

class FilePNGAnalyser : public IRawFileAnalyser {
public:
    FilePNGAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "PNG"; }
};

class FilePSDAnalyser : public IRawFileAnalyser {
public:
    FilePSDAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "PSD"; }
};

class FilePSPAnalyser : public IRawFileAnalyser {
public:
    FilePSPAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "PSP"; }
};

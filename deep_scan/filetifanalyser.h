// TIFF pictures and the camera raw formats built on TIFF. The walk follows
// the image file directories and takes the furthest byte any entry points
// at; the maker named in the file tells the camera formats apart.
#pragma once

#include <cstdint>

#include "deep_scan/rawfileanalyser.h"
#include "tools/api/byteview.h"

// Bytes per element of a TIFF field type.
uint32_t GetTiffTypeSize(uint16_t fieldType);

class FileTIFAnalyser : public IRawFileAnalyser {
public:
    FileTIFAnalyser();
    static bool Match(ByteView unit);
    bool Identify(const uint8_t* unit, CRawFileInfo* info) override;
    // The walk's state lives in the call, so one analyser may measure files
    // on several threads at once.
    bool ComputeSize(CRawFileInfo* info, iDevice* device) override;
    std::string GetExtension() const override { return "TIF"; }
};

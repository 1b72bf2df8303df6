#include "deep_scan/rawfileanalyser.h"

#include <memory>

#include "deep_scan/rawfileandlyser.h"

namespace {

// Owns the analysers; destroyed at exit through their virtual destructors.
struct AnalyserList {
    std::vector<std::unique_ptr<IRawFileAnalyser>> owned;
    std::vector<IRawFileAnalyser*> list;

    template <class T>
    void Add() {
        owned.push_back(std::make_unique<T>());
        list.push_back(owned.back().get());
    }

    AnalyserList() {
        // The order decides which analyser a lookup by extension finds first.
        Add<FileDATAnalyser>();
        Add<File3GPAnalyser>();
        Add<FileASFAnalyser>();
        Add<FileBMPAnalyser>();
        Add<FileCABAnalyser>();
        Add<FileCHMAnalyser>();
        Add<FileCPTAnalyser>();
        Add<FileCRWAnalyser>();
        Add<FileDBXAnalyser>();
        Add<FileDWGAnalyser>();
        Add<FileDXFAnalyser>();
        Add<FileEMFAnalyser>();
        Add<FileEPSAnalyser>();
        Add<FileFLVAnalyser>();
        Add<FileGIFAnalyser>();
        Add<FileGZAnalyser>();
        Add<FileHTMAnalyser>();
        Add<FileICOAnalyser>();
        Add<FileJPGAnalyser>();
        Add<FileLowDocAnalyser>();
        Add<FileLZHAnalyser>();
        Add<FileMDBAnalyser>();
        Add<FileMIDAnalyser>();
        Add<FileMNYAnalyser>();
        Add<FileMOVAnalyser>();
        Add<FileMP3Analyser>();
        Add<FileMP4Analyser>();
        Add<FileOLEAnalyser>();
        Add<FileONEAnalyser>();
        Add<FileOGGAnalyser>();
        Add<FilePDFAnalyser>();
        Add<FilePNGAnalyser>();
        Add<FilePSDAnalyser>();
        Add<FilePSPAnalyser>();
        Add<FilePSTAnalyser>();
        Add<FileRARAnalyser>();
        Add<FileRIFFAnalyser>();
        Add<FileRTFAnalyser>();
        Add<FileSWFAnalyser>();
        Add<FileTARAnalyser>();
        Add<FileTIFAnalyser>();
        Add<FileUnicodeHTMAnalyser>();
        Add<FileWMFAnalyser>();
        Add<FileWMVAnalyser>();
        Add<FileWPDAnalyser>();
        Add<FileZIPAnalyser>();
    }
};

}  // namespace

const std::vector<IRawFileAnalyser*>& GetRawFileAnalysers() {
    static const AnalyserList analysers;  // one-time, thread-safe initialisation
    return analysers.list;
}

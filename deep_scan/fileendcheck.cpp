#include "deep_scan/fileendcheck.h"

#include <unordered_map>

#include "deep_scan/elementendwalkers.h"
#include "deep_scan/endwalkcontext.h"
#include "deep_scan/filebytereader.h"
#include "deep_scan/isoendwalker.h"
#include "deep_scan/jpegendwalker.h"
#include "deep_scan/mp3endwalker.h"
#include "deep_scan/pdfendwalker.h"
#include "deep_scan/pngendwalker.h"
#include "deep_scan/streamendwalkers.h"
#include "deep_scan/zipendwalkers.h"

const IEndWalker* CFileEndCheck::WalkerFor(std::string_view e) {
    static const CJpegEndWalker jpeg;
    static const CPngEndWalker png;
    static const CGifEndWalker gif;
    static const CZipEndWalker zip;
    static const CPdfEndWalker pdf;
    static const CMp3EndWalker mp3;
    static const COggEndWalker ogg;
    static const CIsoEndWalker iso;
    static const CMatroskaEndWalker matroska;
    static const CFlvEndWalker flv;
    static const CGzipEndWalker gzip;
    static const CBmpEndWalker bmp;
    static const CSwfEndWalker swf;
    static const CAsfEndWalker asf;
    static const CRiffEndWalker riff;
    static const CMidiEndWalker midi;
    static const CTarEndWalker tar;
    static const CRarEndWalker rar;
    static const CPspEndWalker psp;
    // Keyed by the analysers' GetExtension, as Check is asked.
    static const std::unordered_map<std::string_view, const IEndWalker*> kTable = {
        {"JPG", &jpeg}, {"PNG", &png},   {"GIF", &gif},  {"ZIP", &zip},      {"PDF", &pdf},
        {"MP3", &mp3},  {"OGG", &ogg},   {"MP4", &iso},  {"MOV", &iso},      {"3GP", &iso},
        {"MKV", &matroska}, {"FLV", &flv}, {"GZ", &gzip}, {"BMP", &bmp},     {"SWF", &swf},
        {"ASF", &asf},  {"RIFF", &riff}, {"MID", &midi}, {"TAR", &tar},      {"RAR", &rar},
        {"PSP", &psp},
    };
    const auto found = kTable.find(e);
    return found == kTable.end() ? nullptr : found->second;
}

EndAnswer CFileEndCheck::Check(const std::string& e, bool whole) {
    CEndWalkContext walk(m_reader, m_tailSpan, whole, m_stop);
    EndAnswer out;
    if (walk.Stopped()) return out;
    if (m_reader.Size() == 0) {
        out.part = ContentPart::Failed;
        out.grade = EndGrade::Failed;
        return out;
    }
    const IEndWalker* walker = WalkerFor(e);
    if (!walker) return out;
    walk.Walking(false);
    out.part = walker->Judge(walk);
    // A walk given up answers nothing, whatever it had reached.
    if (walk.Stopped()) return EndAnswer{};
    switch (out.part) {
        case ContentPart::Confirmed:
            out.grade = walk.m_grade == EndGrade::None ? EndGrade::TailOnly : walk.m_grade;
            out.bytesChecked = walk.m_bytesChecked && out.grade != EndGrade::TailOnly;
            break;
        case ContentPart::Failed:
            out.grade = EndGrade::Failed;
            out.otherBytes = walk.m_otherBytes;
            break;
        case ContentPart::Unchecked:
            break;
    }
    return out;
}

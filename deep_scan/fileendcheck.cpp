/*
 * Judges whether a file ends where its size says, by handing it to the walker kept for its
 * analyser's extension. Check builds a fresh context around the reader, lets the walker's Judge
 * work on it, then turns the returned part and the context's grade and flags into an EndAnswer.
 * The walkers are shared constants, so the findings of one check are read from its own context. A
 * set stop flag overrides whatever was found.
 */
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
    // Built on the first call and kept until the program ends, so the table's pointers and the one
    // returned stay valid.
    static const CJpegEndWalker jpeg;
    static const CPngEndWalker png;
    static const CZipEndWalker zip;
    static const CGzipEndWalker gzip;
    static const CPdfEndWalker pdf;
    static const CIsoEndWalker iso;
    static const CMp3EndWalker mp3;
    static const CGifEndWalker gif;
    static const COggEndWalker ogg;
    static const CFlvEndWalker flv;
    static const CElementsEndWalker riff(CElementsEndWalker::Format::Riff);
    static const CElementsEndWalker asf(CElementsEndWalker::Format::Asf);
    static const CElementsEndWalker midi(CElementsEndWalker::Format::Midi);
    static const CElementsEndWalker psp(CElementsEndWalker::Format::Psp);
    static const CMatroskaEndWalker matroska;
    static const CTarEndWalker tar;
    static const CRarEndWalker rar;
    static const CBmpEndWalker bmp;
    static const CSwfEndWalker swf;
    // Keyed by the analysers' GetExtension, as Check is asked.
    static const std::unordered_map<std::string_view, const IEndWalker*> kTable = {
        {"JPG", &jpeg}, {"PNG", &png}, {"ZIP", &zip},   {"GZ", &gzip},      {"PDF", &pdf},
        {"MP4", &iso},  {"MOV", &iso}, {"3GP", &iso},   {"MP3", &mp3},      {"GIF", &gif},
        {"OGG", &ogg},  {"FLV", &flv}, {"RIFF", &riff}, {"ASF", &asf},      {"MID", &midi},
        {"PSP", &psp},  {"TAR", &tar}, {"RAR", &rar},   {"MKV", &matroska}, {"BMP", &bmp},
        {"SWF", &swf},
    };
    const auto found = kTable.find(e);
    return found == kTable.end() ? nullptr : found->second;
}

EndAnswer CFileEndCheck::Check(const std::string& e, bool whole) {
    CEndWalkContext walk(m_reader, m_tailSpan, whole, m_stop);
    walk.WantPicture(m_pictureWanted, m_picture);
    EndAnswer out;
    // Asked before the empty-file test, so a stopped check answers Unchecked even for a file of no
    // bytes.
    if (walk.Stopped()) return out;
    if (m_reader.Size() == 0) {
        out.part = ContentPart::Failed;
        out.grade = EndGrade::Failed;
        return out;
    }
    const IEndWalker* walker = WalkerFor(e);
    // Having no end test is no failure: the default answer goes back, Unchecked with grade None.
    if (!walker) return out;
    walk.Walking(false);
    out.part = walker->Judge(walk);
    // A walk given up answers nothing, whatever it had reached.
    if (walk.Stopped()) {
        // The walk may have drawn a picture before it was stopped; none is left behind from a walk
        // given up.
        if (m_picture) *m_picture = DecodedPicture{};
        return EndAnswer{};
    }
    switch (out.part) {
        case ContentPart::Confirmed:
            // Confirmed without a grade counts as TailOnly, and a TailOnly answer never claims
            // checked bytes, even if the context's flag is set.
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

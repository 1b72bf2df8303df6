// Where a file of a recognised type ends, checked against the size its entry
// gives: the end test of the content check (head tests are the analysers'
// Identify). The test is chosen by the analyser whose head test recognised
// the file (its GetExtension): "JPG" for a .THM thumbnail, "ZIP" for a .DOCX.
//
// Each answer carries its grade (docs/formats/contentcheck.md): TailOnly when
// only the bytes where the size puts the end were looked at (a JPEG's
// end-of-image marker, a PNG's IEND chunk, a ZIP's end record, a PDF's
// startxref), one small read; Exact when a walk from the head ended exactly
// at the size; Padded when it ended before and what follows is what real
// files carry there (padding of zeros or FF, at most 64 KiB, and per
// type: a movie, more pictures or a Samsung trailer after a JPEG, text
// after a PNG, ID3 tags after a WAV, a cut last MP3 frame). Unless asked to
// walk whole, a test looks at the tail first and walks only when that does
// not decide. The walks that check the bytes themselves (bytesChecked): a
// JPEG's entropy-coded data decoded by libjpeg-turbo (jpegentropycheck.h),
// PNG chunk CRCs, zip member CRCs, gzip's CRC, a PDF's cross-reference
// offsets and Flate streams. A failure shows other bytes (otherBytes) where
// such a walk failed or a structure ended early into bytes not allowed there;
// a structure-only walk that breaks says only that the check does not know
// the file. Every walk is bounded and never reads at or past the size.
//
// Formats made of length-prefixed elements (ISO boxes, RIFF chunks, ASF
// objects, Matroska elements, tar members) have no end marker: their walk
// proves the end only where it read a header in the layout's last cluster
// (the caller gives the cluster's length; the last cluster starts at the
// last multiple of it below the size): the last element, or for ISO and
// Matroska the last element inside the last container; a movie whose media
// data comes last ends where its sample tables put the last sample. Their
// structure must reach the size exactly (zeros after a walk that ends short
// are what a file cut short shows). Otherwise their end is Unchecked.
//
// Unchecked also where the type has no end test (a BMP or TIFF says its
// length only in its head), or this file's form has none (a Matroska segment
// of unknown size, a Zip spanned over disks, a gzip too long to inflate),
// and wherever the stop flag was set before the check returned.
//
// Each format family's test is a walker of its own (endwalker.h), looked up
// by the analyser's extension in a table built once; what every walk shares
// (the reader, the grade and flags, what may follow an end) is the context
// of endwalkcontext.h. This class is only the entry: it makes the context,
// picks the walker and turns the context into the answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "deep_scan/decodedpicture.h"
#include "filesystem/filecontentchecker.h"

class CFileByteReader;
class IEndWalker;

// One end test's answer: the part, how it was reached, whether the walk
// checked the bytes themselves, and whether a failure shows other bytes
// (filesystem/filecontentchecker.h).
struct EndAnswer {
    ContentPart part = ContentPart::Unchecked;
    EndGrade grade = EndGrade::None;
    bool bytesChecked = false;
    bool otherBytes = false;
};

class CFileEndCheck {
public:
    // tailSpan: the bytes of the layout's allocation unit (a cluster): a
    // header read in the last one proves the end of a file without an end
    // marker.
    CFileEndCheck(CFileByteReader& reader, uint64_t tailSpan) : m_reader(reader), m_tailSpan(tailSpan) {}

    // A flag that, once set (by another thread), makes a check give up
    // within a piece of its walk and answer Unchecked; null: never.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // A picture wanted from the check's decode of the file (a JPEG's: the
    // one that proves it draws it), and where it goes; null: none. Left
    // empty where the walk drew none.
    void WantPicture(const PictureRequest* want, DecodedPicture* out) {
        m_pictureWanted = want;
        m_picture = out;
    }

    // The end test of that analyser's files over the reader's bytes. whole:
    // walk from the head even where the bytes where the size puts the end
    // would decide alone (reads the whole file).
    EndAnswer Check(const std::string& analyserExtension, bool whole = false);

    // The walker of the files an analyser recognises (its GetExtension), from
    // the table built once; null where the type has no end test.
    [[nodiscard]] static const IEndWalker* WalkerFor(std::string_view analyserExtension);

private:
    CFileByteReader& m_reader;
    uint64_t m_tailSpan;
    const std::atomic<bool>* m_stop = nullptr;
    const PictureRequest* m_pictureWanted = nullptr;
    DecodedPicture* m_picture = nullptr;
};

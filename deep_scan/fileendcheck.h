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
// files carry there (padding of zeros or FF, at most kMaxPadding bytes, and
// per type: a movie, more pictures or a Samsung trailer after a JPEG, text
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
// structure must reach the size exactly (zeros after a stopped walk are what
// a file cut short shows). Otherwise their end is Unchecked.
//
// Unchecked also where the type has no end test (a BMP or TIFF says its
// length only in its head), or this file's form has none (a Matroska segment
// of unknown size, a Zip spanned over disks, a gzip too long to inflate).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filesystem/filecontentchecker.h"

class CFileByteReader;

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
    static constexpr uint64_t kMaxPadding = 65536;
    // gzip members are inflated to their end; longer files stay unchecked.
    static constexpr uint64_t kMaxInflateBytes = 64ull << 20;

    // tailSpan: the bytes of the layout's allocation unit (a cluster): a
    // header read in the last one proves the end of a file without an end
    // marker.
    CFileEndCheck(CFileByteReader& reader, uint64_t tailSpan) : m_reader(reader), m_tailSpan(tailSpan) {}

    // The end test of that analyser's files over the reader's bytes. whole:
    // walk from the head even where the bytes where the size puts the end
    // would decide alone (reads the whole file).
    EndAnswer Check(const std::string& analyserExtension, bool whole = false);

private:
    // The test itself; the grade and flags are left in the members.
    ContentPart Judge(const std::string& analyserExtension);
    // Each answers the end offset of the structure it walks from `start`, or
    // 0 when the walk breaks or runs past the size (the boxes' walk answers
    // `start` when no box stands there). *last: the offset of the
    // last header read, for formats without an end marker.
    uint64_t WalkJpeg(uint64_t start);
    // The end of the picture at `start`: its entropy-coded data decoded
    // (*checked) where libjpeg can, else its markers walked; 0 and *corrupt
    // when the decoding broke.
    uint64_t PictureEnd(uint64_t start, bool* checked, bool* corrupt);
    uint64_t WalkPng();
    uint64_t WalkGif();
    uint64_t WalkIsoBoxes(uint64_t start, uint64_t end, bool* sizeToEnd, uint64_t* last);
    uint64_t WalkRiff(uint64_t* last);
    uint64_t WalkAsf(uint64_t* last);
    uint64_t WalkFlv();
    uint64_t WalkMidi(uint64_t* last);
    uint64_t WalkOgg(bool* lastEndsStream, uint64_t* lastPage);
    uint64_t WalkTar(uint64_t* last);
    uint64_t WalkRar(bool* endBlock, uint64_t* last);
    uint64_t WalkPsp(uint64_t* last);
    // The last box inside the ISO container at `box`, and inside that, as
    // deep as containers go: the header nearest the end. Failed when boxes
    // run past their container or stop short of it.
    ContentPart LastIsoLeaf(uint64_t box, int depth, uint64_t* leaf);

    ContentPart CheckJpeg();
    ContentPart CheckPng();
    ContentPart CheckGif();
    ContentPart CheckZip();
    ContentPart CheckPdf();
    ContentPart CheckMp3();
    ContentPart CheckOgg();
    // ISO boxes from `start` to the end of the file.
    ContentPart CheckIsoFrom(uint64_t start);
    // Where the sample tables of the movie's tracks put the end of their
    // last samples (moov, trak, mdia, minf, stbl: stsc, stsz, stco or co64);
    // 0 when they cannot be read.
    uint64_t IsoMediaEnd(uint64_t start, uint64_t end);
    ContentPart CheckMatroska();
    ContentPart CheckFlv();
    ContentPart CheckGzip();
    ContentPart CheckBmp();
    ContentPart CheckSwf();

    // The end record at the size, its directory where it says: TailOnly,
    // Unchecked for a spanned archive, else Failed.
    ContentPart ZipTail();
    // Local headers from the head, each member's data checked against its
    // CRC (stored and deflated; others and encrypted ones by length), the
    // central directory, the end record: the end offset, 0 on a break.
    // m_bytesChecked: every member checked (on a break: one was, or one's
    // check failed).
    uint64_t WalkZip(bool* spanned);
    // Inflates raw deflate data from `data` to its end, within the inflate
    // budget: 1 at its end, 0 when it breaks or runs past the size, -1 past
    // the budget (or zlib refused).
    int InflateZipMember(uint64_t data, uint64_t* consumed, uint32_t* crc);
    // The cross-reference sections from `first` on (tables and streams,
    // following /Prev and /XRefStm): each object in use as (offset, number).
    // False when a section is not where it is said to be or does not parse.
    bool WalkPdfXref(uint64_t first, std::vector<std::pair<uint64_t, uint64_t>>* objects);
    // Each object's stream: "endstream" where its length says, and Flate
    // data inflated to its end (its Adler-32 holds), within the inflate budget.
    bool CheckPdfStreams(const std::vector<std::pair<uint64_t, uint64_t>>& objects);
    bool ReadPdfXrefStream(uint64_t streamKeyword, std::string_view dict,
                           std::vector<std::pair<uint64_t, uint64_t>>* objects);
    // Whether the zip's end record at `at` agrees with its central directory.
    int ZipEndRecordHolds(uint64_t at);
    // A structure ending at `end`: Confirmed when the end is the size or what
    // follows passes (see the top of the file), else Failed.
    // textAfter: text may follow (a PNG's notes after its end chunk).
    ContentPart EndAt(uint64_t end, bool afterJpeg = false, int depth = 0, bool textAfter = false);
    // For a structure without an end marker whose last header read stands
    // at `last`: the end must be the size (or a trailer, or padding where
    // allowed), and `last` within the tail span, else Unchecked.
    ContentPart EndOfElements(uint64_t end, uint64_t last, bool padding = false);
    bool IsPadding(uint64_t from, uint64_t to);
    // Text (no control characters but line ends and tabs), at most kMaxPadding bytes.
    bool IsText(uint64_t from, uint64_t to);
    // CRC-32 (zlib's) of length bytes from `from`; *read false when they cannot be read.
    uint32_t Crc32Of(uint64_t from, uint64_t length, bool* read);
    bool IsSamsungTrailer(uint64_t from);
    bool IsId3Trailer(uint64_t from);
    // Read-ahead on for a walk, off for probes (see filebytereader.h).
    void Walking(bool on);

    // The answer where the tail alone decided.
    ContentPart TailOnly();

    CFileByteReader& m_reader;
    uint64_t m_tailSpan;
    bool m_whole = false;
    uint64_t m_inflateBudget = 0;
    // Set by the walks as they answer (see EndAnswer).
    EndGrade m_grade = EndGrade::None;
    bool m_bytesChecked = false;
    bool m_otherBytes = false;
};

// What one end test carries while a walker runs (endwalker.h), and the
// pieces every family's walk ends with: whether what follows a structure's
// end is padding, text or a trailer real files carry, and whether a
// structure without an end mark was read into the layout's last cluster.
// Kept apart from the walkers so that the rules of an end (the grades of
// docs/formats/contentcheck.md) are written once and every family answers by
// them alike.
//
// One context lives for one CFileEndCheck::Check, on the checking thread;
// only the stop flag is shared, and only read.
#pragma once

#include <atomic>
#include <cstdint>

#include "deep_scan/decodedpicture.h"
#include "filesystem/filecontentchecker.h"

class CFileByteReader;

class CEndWalkContext {
public:
    // What may follow a structure's end as padding, and the longest text
    // after a PNG's end.
    static constexpr uint64_t kMaxPadding = 65536;
    // Every walk stops after this many elements (segments, chunks, boxes,
    // pages, members): far more than any real file holds.
    static constexpr int kMaxElements = 1000000;
    // Inflated bytes one check spends on zip members or PDF streams; past
    // it the rest is walked by length (and gzip files above it are not
    // inflated).
    static constexpr uint64_t kMaxInflateBytes = 64ull << 20;

    // tailSpan: the bytes of the layout's allocation unit (fileendcheck.h).
    // whole: walk from the head even where the tail alone would decide.
    // stop: null, or a flag that, once set, makes the walks give up.
    CEndWalkContext(CFileByteReader& reader, uint64_t tailSpan, bool whole, const std::atomic<bool>* stop)
        : m_reader(reader), m_tailSpan(tailSpan), m_whole(whole), m_stop(stop) {}

    [[nodiscard]] CFileByteReader& Reader() { return m_reader; }
    [[nodiscard]] uint64_t Size() const;
    [[nodiscard]] bool Whole() const { return m_whole; }
    // Whether the stop flag is set (and stays so for this context once seen).
    // One relaxed load: a loop asks it for every element or every piece read.
    [[nodiscard]] bool Stopped() {
        if (m_stop && !m_stopped) m_stopped = m_stop->load(std::memory_order_relaxed);
        return m_stopped;
    }
    // The stop flag itself, for work that polls it on its own (a decoder).
    [[nodiscard]] const std::atomic<bool>* StopFlag() const { return m_stop; }
    // A picture the caller wants drawn by the walk that decodes the file's
    // first picture, and where it goes (both null: none).
    void WantPicture(const PictureRequest* want, DecodedPicture* out) {
        m_pictureWanted = want;
        m_picture = out;
    }
    [[nodiscard]] const PictureRequest* PictureWanted() const { return m_pictureWanted; }
    [[nodiscard]] DecodedPicture* PictureOut() const { return m_picture; }

    // Read-ahead on for a walk, off for probes (see filebytereader.h).
    void Walking(bool on);
    // The answer where the tail alone decided.
    ContentPart TailOnly();
    // A structure ending at `end`: Confirmed when the end is the size or
    // padding follows (or text, where textAfter), else Failed and other bytes.
    ContentPart EndAt(uint64_t end, bool textAfter = false);
    // For a structure without an end marker whose last header read stands
    // at `last`: the end must be the size (or a trailer, or padding where
    // allowed), and `last` within the tail span, else Unchecked.
    ContentPart EndOfElements(uint64_t end, uint64_t last, bool padding = false);

    // All 00 or all FF from `from` to `to`, at most kMaxPadding bytes (true when empty).
    [[nodiscard]] bool IsPadding(uint64_t from, uint64_t to);
    // Text (no control characters but line ends and tabs), at most kMaxPadding bytes.
    [[nodiscard]] bool IsText(uint64_t from, uint64_t to);
    // Samsung's camera trailer from `from` to the size.
    [[nodiscard]] bool IsSamsungTrailer(uint64_t from);
    // An ID3v1 or ID3v2 tag (or both) from `from` to exactly the size.
    [[nodiscard]] bool IsId3Trailer(uint64_t from);
    // CRC-32 (zlib's) of length bytes from `from`; *read false when they
    // cannot be read (or the walk was stopped).
    [[nodiscard]] uint32_t Crc32Of(uint64_t from, uint64_t length, bool* read);

    // Four printable ASCII bytes: a chunk or box type.
    [[nodiscard]] static bool IsPrintableTag(const uint8_t* p);

    // The answer's grade and flags as the walks set them (EndAnswer).
    EndGrade m_grade = EndGrade::None;
    bool m_bytesChecked = false;
    bool m_otherBytes = false;

private:
    CFileByteReader& m_reader;
    uint64_t m_tailSpan;
    bool m_whole;
    const std::atomic<bool>* m_stop;
    bool m_stopped = false;
    const PictureRequest* m_pictureWanted = nullptr;
    DecodedPicture* m_picture = nullptr;
};

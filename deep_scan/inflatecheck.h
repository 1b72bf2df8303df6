// Deflate data inflated from a check's reader to its end: the one inflate
// loop behind zip members, gzip members and PDF streams. What proves the
// bytes differs by wrapper and stays with the caller: zlib itself checks a
// zlib stream's Adler-32 and a gzip member's CRC-32 and length, while raw
// deflate (a zip member) carries no check value, so its CRC-32 is taken of
// what it produced for the caller to hold against the zip's own.
//
// The budget is the caller's: the inflated bytes it is still willing to
// spend in this check, lowered by what each call produced; a stream that
// needs more stops there (OverBudget), and the caller decides what an
// unchecked stream means for its format.
#pragma once

#include <cstdint>
#include <vector>

class CEndWalkContext;

class CInflateCheck {
public:
    enum class Wrapper {
        Raw,   // no header, no check value (zip members)
        Zlib,  // zlib header and Adler-32 (PDF streams)
        Gzip,  // one gzip member: header, CRC-32 and length (RFC 1952)
    };

    enum class Result {
        Ended,       // the stream's end reached, its check value (if any) holding
        Damaged,     // zlib refused the data or its check value
        Unended,     // no end before `to`, or the bytes could not be read (or the walk was stopped)
        OverBudget,  // more inflated bytes than the budget allowed: not checked
        Refused,     // zlib could not start (no memory)
    };

    struct Outcome {
        Result result = Result::Unended;
        uint64_t consumed = 0;  // input bytes up to where it stopped (its end on Ended)
        uint32_t crc = 0;       // CRC-32 of what it produced (Raw only)
    };

    // Inflates the data from `from`, reading no byte at or past `to`.
    // *budget: inflated bytes allowed, lowered by what this produced (0 once
    // exceeded). keep: where given, what it produced is appended there.
    [[nodiscard]] static Outcome Inflate(CEndWalkContext& walk, uint64_t from, uint64_t to, Wrapper wrapper,
                                         uint64_t* budget, std::vector<uint8_t>* keep = nullptr);
};

// How far the carving walks look for a file's end, per type. The walks stop
// there; the carved-files tree never lists a file whose end no walk found
// longer than its type's limit.
#pragma once

#include <cstdint>

// The cap most walks share (100 MiB).
inline constexpr uint64_t kWalkCap = 104857600;
// JPEG header walks and the end search (50 MiB).
inline constexpr uint64_t kJpegWalkLimit = 52428800;
// The longest PNG walked (20 MiB).
inline constexpr uint64_t kPngWalkLimit = 20971520;
// Canon CRW: the search for the camera description near the end (20 MiB).
inline constexpr uint64_t kCrwWalkLimit = 20971520;
// HTML pages, UTF-8 or UTF-16, end within 1 MiB.
inline constexpr uint64_t kHtmlWalkLimit = 1048576;
// PDF: the walk ends at the first window boundary past 200 MiB.
inline constexpr uint64_t kPdfWalkLimit = 209715200;
// The longest TIFF or camera raw file accepted.
inline constexpr uint64_t kTiffWalkLimit = 200000000;

// The limit of the walk of a carved type; kWalkCap for a type without one of
// its own (or without a walk).
uint64_t GetRawWalkLimit(int type);

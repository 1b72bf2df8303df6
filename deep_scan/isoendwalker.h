// The end test of ISO base media files (MP4, QuickTime, 3GP): boxes to the
// size, then down the last container to the box nearest the end, which must
// stand in the layout's last cluster; where the media data comes last, the
// sample tables say where the last sample ends; a fragmented movie's index
// at the end (mfra) must name its fragments. Its own file because a movie
// is also what follows a phone's picture (JudgeFrom), and because the
// sample tables are where a movie's bytes can be held against its layout.
//
// The walk that checks the bytes (a whole walk, CEndWalkContext::Whole)
// reads the sample tables (isosampletables.h) and then every video sample,
// in disk order, checked by its codec (videosamplecheck.h): a movie whose
// every video sample is its codec's, whose every sample lies within its
// media data, and whose last cluster holds a header or a sample's own mark,
// is proven (Exact, bytesChecked). A sample that is not its codec's, or
// tables that put one past the file, fail it: other bytes, unless zeros
// stand where the sample broke (a stretch never written). Sound alone,
// video of a codec the check does not read, and tables it cannot read
// leave the structure's answer, unproven. The media data is read once, in
// pieces, at most the file; the stop flag is asked with each sample and
// each piece.
#pragma once

#include "deep_scan/endwalker.h"

class CIsoEndWalker final : public IEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
    // Boxes from `start` to the end of the file; the movie's offsets count
    // from `start` (or, where they put samples past the file so, from the
    // file's start). Leaves in the context's m_bytesChecked whether the
    // movie's own samples were checked, whatever it held before: a caller
    // that checked bytes of its own keeps its answer first.
    [[nodiscard]] ContentPart JudgeFrom(CEndWalkContext& walk, uint64_t start) const override;
};

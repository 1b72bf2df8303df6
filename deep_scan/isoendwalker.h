// The end test of ISO base media files (MP4, QuickTime, 3GP): boxes to the
// size, then down the last container to the box nearest the end, which must
// stand in the layout's last cluster; where the media data comes last, the
// sample tables say where the last sample ends. Its own file because a
// movie is also what follows a phone's picture (JudgeFrom), and because the
// sample tables are where a movie's bytes can be held against its layout.
#pragma once

#include "deep_scan/endwalker.h"

class CIsoEndWalker final : public IEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
    // Boxes from `start` to the end of the file.
    [[nodiscard]] ContentPart JudgeFrom(CEndWalkContext& walk, uint64_t start) const override;
};

// The MP3 end test: MPEG audio frames like the first, from after the ID3v2
// tag to where the tags players read at the end (ID3v1, Lyrics3, APEv2)
// begin. Frames carry no check of their bytes, so this walk proves a layout
// and never the bytes; what encoders leave after the last frame (a cut
// frame, zeros) is allowed.
#pragma once

#include "deep_scan/endwalker.h"

class CMp3EndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

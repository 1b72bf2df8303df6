// The JPEG end test: the picture decoded by libjpeg-turbo where it can
// (jpegentropycheck.h), its marker segments walked where it cannot, and what
// cameras and phones write after a picture's end. Kept apart because a
// JPEG's end is the one that other formats follow: a phone's motion photo
// puts a movie there, a multi-picture file more pictures, a Samsung camera a
// trailer; the movie is judged by the ISO walker, found in the table.
#pragma once

#include "deep_scan/endwalker.h"

class CJpegEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

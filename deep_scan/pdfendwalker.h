// The PDF end test: %%EOF and startxref at the tail, and from the head every
// cross-reference section, every object where its entry puts it and every
// stream where its length says, Flate streams inflated (inflatecheck.h).
// A PDF is the one format here whose walk is not a line from head to end:
// the cross-reference sections are followed from the tail and the objects
// visited in file order, so a stream's indirect length is found through an
// index of the objects built once per check.
#pragma once

#include "deep_scan/endwalker.h"

class CPdfEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

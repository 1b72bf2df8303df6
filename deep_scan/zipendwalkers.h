// The end tests of deflate archives: ZIP (and the Office formats built on
// it) and gzip. Both prove their bytes by inflating them (inflatecheck.h)
// and holding the result against the CRC-32 the archive stores; they differ
// in where the end is (a zip's end record names its central directory; a
// gzip file is members back to back) and in what they may spend: zip
// members share the inflate budget and are walked by length past it, while
// a gzip file is inflated whole or, when too long, not at all.
#pragma once

#include "deep_scan/endwalker.h"

class CZipEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class CGzipEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

// The end tests of formats made of blocks in a chain with their end marked
// in the last bytes: GIF (its trailer after the last block's data), Ogg
// (the page that ends the stream, with its CRC) and FLV (every tag followed
// by its own length). The tail decides in the common case; a walk from the
// head follows the chain. None of them proves the bytes themselves.
#pragma once

#include "deep_scan/endwalker.h"

class CGifEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class COggEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class CFlvEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

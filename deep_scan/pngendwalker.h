// The PNG end test: chunks from the signature to IEND, each chunk's CRC-32
// over its type and data, so a walk proves the bytes and not only their
// layout. Text may follow IEND: tools append notes there.
#pragma once

#include "deep_scan/endwalker.h"

class CPngEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

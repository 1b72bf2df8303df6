// The end tests of formats made of length-prefixed elements with no end
// mark: RIFF (WAV), ASF, Matroska, MIDI, TAR, RAR 1.5 to 4 and Paint Shop
// Pro. Lengths alone can put an end anywhere, so their walk proves the end
// only where it read a header in the layout's last cluster
// (CEndWalkContext::EndOfElements). BMP and uncompressed SWF are here too:
// each is one element whose length its head states, which can only show a
// file shorter than it says.
#pragma once

#include "deep_scan/endwalker.h"

// RIFF (WAV), ASF, MIDI and Paint Shop Pro: the walk of their elements alone
// decides, by the last-cluster rule.
class CElementsEndWalker final : public CWholeFileEndWalker {
public:
    enum class Format { Riff, Asf, Midi, Psp };

    explicit CElementsEndWalker(Format format) : m_format(format) {}
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;

private:
    Format m_format;
};

class CMatroskaEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class CTarEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class CRarEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class CBmpEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

class CSwfEndWalker final : public CWholeFileEndWalker {
public:
    [[nodiscard]] ContentPart Judge(CEndWalkContext& walk) const override;
};

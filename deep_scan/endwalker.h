// One format family's end test (fileendcheck.h). Walkers are stateless and
// built once into the table CFileEndCheck::WalkerFor looks them up in; every
// check hands its own context, so one walker serves every tree-building
// worker at once. A walker that needs another family's test (a movie after a
// picture) looks that one up in the same table rather than naming its class,
// so each family stays in its own file and can be replaced alone.
//
// Contract:
//  - Judge and JudgeFrom read only through the context's reader, never at or
//    past its size, and every loop is bounded (CEndWalkContext::kMaxElements,
//    the inflate budget).
//  - They leave the grade and the two flags of their answer in the context
//    (CEndWalkContext::m_grade ...); CFileEndCheck turns them into EndAnswer.
//  - A loop over a large file asks CEndWalkContext::Stopped and gives up when
//    it says so; what is answered then does not matter (the entry answers
//    Unchecked).
#pragma once

#include <cstdint>

#include "filesystem/filecontentchecker.h"

class CEndWalkContext;

class IEndWalker {
public:
    virtual ~IEndWalker() = default;
    // The end test of a file of this family: the structure from the head.
    [[nodiscard]] virtual ContentPart Judge(CEndWalkContext& walk) const = 0;
    // A structure of this family starting at `start`, after another family's
    // end, that must run to the size (a movie after a JPEG's end). Failed
    // where none of this family is ever looked for after another.
    [[nodiscard]] virtual ContentPart JudgeFrom(CEndWalkContext& walk, uint64_t start) const = 0;
};

// A family looked for only as a file of its own, never after another's end.
class CWholeFileEndWalker : public IEndWalker {
public:
    [[nodiscard]] ContentPart JudgeFrom(CEndWalkContext& /*walk*/, uint64_t /*start*/) const override {
        return ContentPart::Failed;
    }
};

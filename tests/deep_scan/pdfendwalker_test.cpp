// The PDF walk's indirect stream lengths on a generated PDF of many streams,
// each length an object of its own after its stream (as Ghostscript writes
// them): found through the index of the objects, and a length that is wrong
// or names no object still fails the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "deep_scan/filebytereader.h"
#include "deep_scan/fileendcheck.h"
#include "deep_scan/manystreampdf.h"
#include "support/memorydevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

EndAnswer Walked(const Bytes& bytes) {
    Bytes sectors = bytes;
    sectors.resize((bytes.size() + 511) / 512 * 512, 0);
    CMemoryDevice device(sectors, 512);
    CFileByteReader reader(&device, bytes.size(), 512);
    CFileEndCheck check(reader, 512);
    return check.Check("PDF", true);
}

// Overwrites the digits at `at` with `text`, which must be as long.
void Overwrite(Bytes& b, size_t at, const std::string& text) { std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at)); }

// The reference "/Length n 0 R" of stream k: where its number stands.
size_t LengthReference(const manystreampdf::Pdf& pdf, size_t k) {
    const std::string key = "/Length ";
    const auto end = pdf.bytes.begin() + static_cast<long>(pdf.lengths[k].at);
    const auto found = std::find_end(pdf.bytes.begin(), end, key.begin(), key.end());
    return static_cast<size_t>(found - pdf.bytes.begin()) + key.size();
}

TEST(PdfEndWalker, IndirectLengthsOfManyStreams) {
    constexpr int kStreams = 3000;
    const manystreampdf::Pdf pdf = manystreampdf::Make(kStreams);
    const size_t middle = kStreams / 2;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        ContentPart part;
        bool checked, other;
    } cases[] = {
        {"as written", [](Bytes&) {}, ContentPart::Confirmed, true, false},
        {"the first stream's length object one short",
         [&](Bytes& b) { Overwrite(b, pdf.lengths[0].digits, std::to_string(std::stoi(std::string(b.begin() + pdf.lengths[0].digits, b.begin() + pdf.lengths[0].digits + 2)) - 1)); },
         ContentPart::Failed, false, true},
        {"a middle stream's length object naught",
         [&](Bytes& b) { Overwrite(b, pdf.lengths[middle].digits, "00"); }, ContentPart::Failed, false, true},
        {"a middle stream's length naming no object",
         [&](Bytes& b) { Overwrite(b, LengthReference(pdf, middle), "9"); }, ContentPart::Failed, false, true},
        {"the last stream's length object not a number",
         [&](Bytes& b) { Overwrite(b, pdf.lengths.back().digits, "xx"); }, ContentPart::Failed, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = pdf.bytes;
        c.change(bytes);
        const EndAnswer answer = Walked(bytes);
        EXPECT_EQ(answer.part, c.part);
        EXPECT_EQ(answer.grade, c.part == ContentPart::Confirmed ? EndGrade::Exact : EndGrade::Failed);
        EXPECT_EQ(answer.bytesChecked, c.checked);
        EXPECT_EQ(answer.otherBytes, c.other);
    }
}

}  // namespace

// The preview's text and hex pages over large files: building the text line
// index (one fetch per byte through the 1 MiB window, as the view does) and
// formatting one page at a random place, which usually moves the window.
// Targets: the index of the largest file the page copies for a preview
// (40 MiB) well under a second, and one page refresh (a window move and a
// few dozen lines) well under the 100 ms refresh throttle.
//   build/bench/rescue_bench --benchmark_filter=Preview
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tools/api/previewbytesource.h"
#include "tools/api/previewtext.h"

namespace {

// A text of numbered lines of any length, made as it is read (no copy of the
// whole file in memory), at about page-cache speed.
class PatternSource : public IPreviewByteSource {
public:
    explicit PatternSource(int64_t length) : m_length(length) {
        for (int i = 0; i < 1000; ++i) m_pattern += "line " + std::to_string(i) + " of a preview benchmark text\n";
    }
    int64_t GetLength() override { return m_length; }
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
        if (offset >= static_cast<uint64_t>(m_length)) return 0;
        const size_t n = std::min<uint64_t>(count, m_length - offset);
        auto* out = static_cast<char*>(buffer);
        for (size_t done = 0; done < n;) {
            const size_t at = (offset + done) % m_pattern.size();
            const size_t part = std::min(n - done, m_pattern.size() - at);
            std::memcpy(out + done, m_pattern.data() + at, part);
            done += part;
        }
        return static_cast<int64_t>(n);
    }

private:
    int64_t m_length;
    std::string m_pattern;
};

void PreviewTextIndex(benchmark::State& state) {
    const int64_t length = state.range(0) << 20;
    for (auto _ : state) {
        CTextPreviewText text;
        text.SetFile(std::make_unique<PatternSource>(length));
        benchmark::DoNotOptimize(text.GetLineCount());
    }
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(PreviewTextIndex)->Arg(40)->Arg(100)->Unit(benchmark::kMillisecond);

template <typename Text>
void PreviewPageAtRandom(benchmark::State& state) {
    Text text;
    text.SetFile(std::make_unique<PatternSource>(int64_t{100} << 20));
    text.CalcLinesPerPage(28 * 18, 18);
    std::mt19937 random(29);
    std::uniform_int_distribution<uint32_t> line(0, text.GetLineCount() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(text.GetPageText(line(random)).size());
}
BENCHMARK_TEMPLATE(PreviewPageAtRandom, CHexPreviewText)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(PreviewPageAtRandom, CTextPreviewText)->Unit(benchmark::kMicrosecond);

}  // namespace

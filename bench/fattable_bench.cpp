// Validating a whole FAT32 table of 128000 sectors (16,384,000 entries at
// 512 bytes per sector), the largest the tables accept. The chains are laid
// out so that a walk from each unreached cluster would start mid-chain: the
// case a quadratic check never finishes. Target: well under a second.
//   build/bench/rescue_bench --benchmark_filter=Fat32
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/fatchains.h"
#include "filesystem/fattable.h"

namespace {

constexpr uint32_t kSectors = 128000;
constexpr uint32_t kEntries = kSectors * 512 / 4;

// A device over bytes in memory.
class MemoryDevice : public iDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (first * bps + count * bps > m_bytes.size()) return false;
        std::memcpy(buffer, m_bytes.data() + first * bps, count * bps);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    std::vector<uint8_t> m_bytes;
};

// Chains of 1000 clusters each, every link pointing backwards in the table
// (cluster c -> c - 1), so that ascending starts meet each chain at its end
// first and everything else mid-chain.
std::vector<uint8_t> LongChainTable() {
    std::vector<uint8_t> bytes(size_t{kEntries} * 4, 0);
    auto put = [&](uint32_t i, uint32_t v) { std::memcpy(&bytes[size_t{i} * 4], &v, 4); };
    put(0, 0x0FFFFFF8);
    put(1, 0x0FFFFFFF);
    for (uint32_t c = 2; c < kEntries; ++c) put(c, (c - 2) % 1000 == 0 ? 0x0FFFFFFF : c - 1);
    return bytes;
}

void Fat32ValidateFullTable(benchmark::State& state) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    MemoryDevice device(LongChainTable());
    CFAT32Table table(&device, 0, kSectors);
    for (auto _ : state) benchmark::DoNotOptimize(table.Validate());
    state.SetItemsProcessed(int64_t{state.iterations()} * kEntries);
}
BENCHMARK(Fat32ValidateFullTable)->Unit(benchmark::kMillisecond);

void Fat32ChainRuleOneChain(benchmark::State& state) {
    // One chain through every cluster, entered from the middle.
    std::vector<uint32_t> e(kEntries);
    for (uint32_t c = 2; c + 1 < kEntries; ++c) e[c] = c + 1;
    e[kEntries - 1] = 0x0FFFFFFF;
    std::swap(e[2], e[kEntries / 2]);
    for (auto _ : state)
        benchmark::DoNotOptimize(AreFatChainsSound(kEntries, 0x0FFFFFF6, [&e](uint32_t i) { return e[i]; }));
    state.SetItemsProcessed(int64_t{state.iterations()} * kEntries);
}
BENCHMARK(Fat32ChainRuleOneChain)->Unit(benchmark::kMillisecond);

}  // namespace

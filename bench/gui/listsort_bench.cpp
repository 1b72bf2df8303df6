// The file list over a folder of one million entries: sorting it by name and
// by size, the select-all box's state from every entry, and a repaint of
// the visible rows, which must cost the same for a thousand entries as for
// a million. Targets: each sort under 1 s on one core, the box state under
// 50 ms, and a repaint independent of the list's length.
//   build/bench/rescue_gui_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <random>
#include <string>
#include <vector>

#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/sorter.h"
#include "tools/uiapi/numericlocale.h"
#include "ui/listheader.h"

namespace {

constexpr int kMillion = 1000000;

const char* const kExtensions[] = {".jpg", ".png", ".doc", ".pdf", ".zip", ".mp3", ".avi", ".txt", ".xls", ".ppt"};

// Entries with random names ("IMG_" and a number, mixed case) and sizes.
class Entries : public IFileNodeList {
public:
    explicit Entries(int count) {
        std::mt19937 random(7);
        m_nodes.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            CFATProfile* profile = CFATProfile::Create();
            const std::string name = (random() % 2 ? "IMG_" : "img_") + std::to_string(random() % 10000000) +
                                     kExtensions[random() % 10];
            profile->SetName(name.c_str());
            profile->SetSize(static_cast<int64_t>(random() % 100000000));
            CNode* node = CNode::Create();
            node->SetProfile(profile);
            m_nodes.push_back(node);
        }
    }
    ~Entries() override {
        for (CNode* node : m_nodes) {
            delete node->GetProfile();
            CNode::Release(node);
        }
    }
    [[nodiscard]] unsigned GetItemCount() const override { return static_cast<unsigned>(m_nodes.size()); }
    [[nodiscard]] CNode* GetNodeAt(unsigned index) const override {
        return index < m_nodes.size() ? m_nodes[index] : nullptr;
    }

    std::vector<CNode*> m_nodes;
};

Entries& Million() {
    static Entries entries(kMillion);
    return entries;
}

void Sort(benchmark::State& state, int key) {
    std::vector<CNode*> items = Million().m_nodes;
    CSorter sorter;
    sorter.SetKey(key);
    for (auto _ : state) {
        state.PauseTiming();
        items = Million().m_nodes;
        state.ResumeTiming();
        sorter.Sort(items);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_SortByName(benchmark::State& state) { Sort(state, SORT_KEY_NAME); }
void BM_SortBySize(benchmark::State& state) { Sort(state, SORT_KEY_SIZE); }

void BM_BoxState(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CListHeader::ComputeCheckState(Million(), 0));
    state.SetItemsProcessed(state.iterations() * kMillion);
}

// A pane that shows the entries, as the file-found page does.
class Pane : public IFileListPane {
public:
    Pane(Entries& entries, CListlPlus* list) : m_entries(entries), m_list(list) {}
    [[nodiscard]] unsigned GetItemCount() const override { return m_entries.GetItemCount(); }
    [[nodiscard]] CNode* GetNodeAt(unsigned index) const override { return m_entries.GetNodeAt(index); }
    void CheckAllItems(int) override {}
    void RefreshFolderChecks() override {}
    [[nodiscard]] CListlPlus* GetListControl() override { return m_list; }
    void ShowListView() override {}
    void ShowThumbnailView() override {}

private:
    Entries& m_entries;
    CListlPlus* m_list;
};

void BM_PaintVisibleRows(benchmark::State& state) {
    static Entries thousand(1000);
    Entries& entries = state.range(0) == kMillion ? Million() : thousand;
    CListlPlus list;
    list.resize(800, 600);
    list.SetStateImages(CListlPlus::kCheckBitmap);
    const int widths[] = {40, 180, 100, 50, 140, 120};
    for (int i = 0; i < 6; ++i) list.setColumnWidth(i, widths[i]);
    Pane pane(entries, &list);
    SetFileListPane(&pane);
    std::vector<CNode*> items = entries.m_nodes;
    list.SetItems(&items);
    QPixmap target(list.size());
    for (auto _ : state) {
        list.render(&target);
        list.GetHeader()->viewport()->update();
    }
    list.SetItems(nullptr);
    SetFileListPane(nullptr);
}

}  // namespace

BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBySize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintVisibleRows)->Arg(1000)->Arg(kMillion)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UseCNumericLocale();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

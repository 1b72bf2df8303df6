// The result browser over a result of one million files in 1,000 folders:
// showing it (every folder unticked, the top item selected and its list
// filled), opening a folder of 100,000 files in the list, and a repaint of
// the folder tree, which must cost the same for 100 rows below the top as
// for 100,000; the Type view over the same result (its one extension group
// in 2,500 pages) and a search of its names. Targets: showing the result
// under 100 ms, the folder of 100,000 under 100 ms, a repaint independent
// of the rows below the top, the Type view and a search under 1 s each.
//   build/bench/rescue_gui_bench --benchmark_filter=Browser
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <string>
#include <vector>

#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "device/database.h"
#include "filesystem/rootnode.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/uiapi/shownpage.h"

namespace {

// A result: folders of files below one root folder, built as the builders
// build (each child put first).
class Result {
public:
    Result(int folders, int filesPerFolder) : m_root(CRootNode::Create()) {
        m_root->SetProfile(Folder("Result"));
        for (int f = 0; f < folders; ++f) {
            CNode* folder = CNode::Create();
            folder->SetProfile(Folder(("Folder" + std::to_string(f)).c_str()));
            m_root->AddChild(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                CNode* file = CNode::Create();
                CFATProfile* profile = CFATProfile::Create();
                profile->SetName(("IMG_" + std::to_string((i * 7919) % filesPerFolder) + ".jpg").c_str());
                profile->SetAttributes(0x20);
                profile->SetSize(1000 + i);
                file->SetProfile(profile);
                folder->AddChild(file);
            }
        }
    }
    ~Result() { DeleteNodeTree(m_root); }
    [[nodiscard]] CRootNode* Root() const { return m_root; }

private:
    static CFATProfile* Folder(const char* name) {
        CFATProfile* profile = CFATProfile::Create();
        profile->SetName(name);
        profile->SetAttributes(0x10);
        return profile;
    }
    CRootNode* m_root;
};

class FileFoundPage : public IShownPageSource {
public:
    FileFoundPage() { SetShownPageSource(this); }
    ~FileFoundPage() override { SetShownPageSource(nullptr); }
    [[nodiscard]] PageType GetShownPageType() const override { return PAGE_FILE_FOUND; }
};

void BM_BrowserShowMillionFiles(benchmark::State& state) {
    FileFoundPage page;
    Result result(1000, 1000);
    CFileSelectCtrl frame;
    frame.resize(900, 500);
    for (auto _ : state) frame.GetTreePane()->ShowTree(result.Root());
    frame.Clear();
    state.SetItemsProcessed(state.iterations() * 1001000);
}

void BM_BrowserOpenFolderOf100k(benchmark::State& state) {
    FileFoundPage page;
    Result result(1, 100000);
    CFileSelectCtrl frame;
    frame.resize(900, 500);
    CNode* folder = result.Root()->GetFirstChild();
    for (auto _ : state) frame.GetListPane()->ShowFolderWithRoot(result.Root(), folder);
    frame.Clear();
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_BrowserPaintTree(benchmark::State& state) {
    FileFoundPage page;
    Result result(static_cast<int>(state.range(0)), 1);
    CFileSelectCtrl frame;
    frame.resize(900, 500);
    CFileTreeCtrl* tree = frame.GetTreePane();
    tree->SetButtonImages(313, 314, QColor(255, 0, 255));
    tree->SetCheckImages(315, 316, 317);
    frame.show();
    tree->ShowTree(result.Root());
    QApplication::processEvents();
    QPixmap target(tree->size());
    for (auto _ : state) tree->GetTreeCtrl()->viewport()->render(&target);
    frame.Clear();
}

// Each view is built under its own result view, as the page builds it.
void BM_BrowserTypeTreeMillionFiles(benchmark::State& state) {
    FileFoundPage page;
    Result result(1000, 1000);
    result.Root()->ComputeTotals(nullptr);
    CFileSelectCtrl frame;
    frame.resize(900, 500);
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_TYPE;
    for (auto _ : state) frame.GetTreePane()->ShowTypeTree(result.Root());
    frame.Clear();
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
    state.SetItemsProcessed(state.iterations() * 1001000);
}

void BM_BrowserSearchMillionNames(benchmark::State& state) {
    FileFoundPage page;
    Result result(1000, 1000);
    result.Root()->ComputeTotals(nullptr);
    CFileSelectCtrl frame;
    frame.resize(900, 500);
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_SEARCH;
    // "IMG_1" is in 111 names of each folder of 1,000: 111,000 matches.
    for (auto _ : state) frame.GetTreePane()->ShowSearchResult(result.Root(), "IMG_1");
    frame.Clear();
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
    state.SetItemsProcessed(state.iterations() * 1001000);
}

}  // namespace

BENCHMARK(BM_BrowserTypeTreeMillionFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserSearchMillionNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserShowMillionFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserOpenFolderOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserPaintTree)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

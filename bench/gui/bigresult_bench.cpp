// The result browser over 1,100,000 files: one folder of 10,000 folders of
// 100 files each, and one folder of 100,000 files, as a big lost-file scan
// gives them. Measured: showing the folder of 100,000 in the list (fill and
// name sort), the texts of the rows a list shows at once, a sort of that
// list by each key and of all 1,100,000 files by each key, expanding the folder of 10,000 folders in the tree, and
// ticking: the whole result at its root, then one file, each with the tree,
// the list, the header box and the status line brought up to date.
// Targets (one core): show under 0.5 s, row texts under 1 ms, each sort
// under 1 s, the expansion under 50 ms, the root tick under 1 s and a file
// tick under 10 ms.
//   QT_QPA_PLATFORM=offscreen taskset -c 5 build/bench/rescue_gui_bench --benchmark_filter=BigResult
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "tools/api/api.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filenodelistmodel.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/nodetreemodel.h"
#include "tools/fileselectctrl/sorter.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/uiapi/shownpage.h"
#include "ui/listheader.h"

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 100;
constexpr int kBigFolderFiles = 100000;
const char* const kExtensions[] = {".jpg", ".png", ".doc", ".pdf", ".zip", ".mp3", ".avi", ".txt", ".xls", ".ppt"};

CFATProfile* Folder(const char* name) {
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(name);
    profile->SetAttributes(0x10);
    return profile;
}

// Every sort key has values to order: names, sizes, extensions, three
// times, attributes and status vary from file to file.
CNode* File(uint32_t n) {
    const uint32_t mixed = n * 2654435761u;
    CFATProfile* profile = CFATProfile::Create();
    profile->SetName(("IMG_" + std::to_string(mixed % 10000000) + kExtensions[mixed % 10]).c_str());
    profile->SetAttributes(mixed % 3 ? 0x20 : 0x21);
    profile->SetSize(static_cast<int64_t>(mixed % 100000000));
    const uint16_t date = static_cast<uint16_t>(((20 + mixed % 30) << 9) | ((1 + mixed % 12) << 5) | (1 + mixed % 28));
    const uint16_t time = static_cast<uint16_t>(mixed >> 16);
    const uint16_t otherDate = static_cast<uint16_t>(date ^ 0x0101);
    profile->SetCreationTime(&date, &time);
    profile->SetWriteTime(&otherDate, &time);
    profile->SetAccessTime(&date);
    profile->SetStatus(static_cast<uint8_t>(mixed % 4));
    CNode* node = CNode::Create();
    node->SetProfile(profile);
    return node;
}

class BigResult {
public:
    BigResult() : m_root(CRootNode::Create()) {
        m_root->SetProfile(Folder("Result"));
        m_big = CNode::Create();
        m_big->SetProfile(Folder("Big"));
        m_root->AddChild(m_big);
        uint32_t n = 0;
        for (int i = 0; i < kBigFolderFiles; ++i) m_big->AddChild(File(n++));
        m_folders = CNode::Create();
        m_folders->SetProfile(Folder("Folders"));
        m_root->AddChild(m_folders);
        for (int f = 0; f < kFolders; ++f) {
            CNode* folder = CNode::Create();
            folder->SetProfile(Folder(("Folder" + std::to_string(f)).c_str()));
            m_folders->AddChild(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) folder->AddChild(File(n++));
        }
        m_root->ComputeTotals(nullptr);
    }
    ~BigResult() { DeleteNodeTree(m_root); }

    CRootNode* m_root;
    CNode* m_folders;
    CNode* m_big;
};

BigResult& Result() {
    static BigResult result;
    return result;
}

class FileFoundPage : public IShownPageSource {
public:
    FileFoundPage() { SetShownPageSource(this); }
    ~FileFoundPage() override { SetShownPageSource(nullptr); }
    [[nodiscard]] PageType GetShownPageType() const override { return PAGE_FILE_FOUND; }
};

// The path view of the file-found page showing the result, with the big
// folder in its list, drawn once.
class Browser {
public:
    Browser() {
        CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
        m_frame.resize(900, 500);
        m_frame.show();
        Tree()->ShowTree(Result().m_root);
        List()->ShowFolderWithRoot(Result().m_root, Result().m_big);
        QApplication::processEvents();
    }
    ~Browser() { m_frame.Clear(); }

    CFileTreeCtrl* Tree() { return m_frame.GetTreePane(); }
    CFileNodeList* List() { return m_frame.GetListPane(); }
    QModelIndex ItemOf(CNode* node) { return Tree()->GetNodeItem(node); }

    // What the user sees after a tick: the status line's text and both
    // panes drawn again.
    void Refresh() {
        RootStatistics statistics;
        Result().m_root->GetStatistics(&statistics);
        m_status = "Total " + FormatByteSize(statistics.totalBytes) + " in " +
                   std::to_string(statistics.fileCount) + " files,  Selected " +
                   FormatByteSize(statistics.selectedBytes) + " in " + std::to_string(statistics.selectedCount) +
                   " files";
        Tree()->GetTreeCtrl()->viewport()->render(&m_treePicture);
        List()->GetReportView()->render(&m_listPicture);
    }

    FileFoundPage m_page;
    CFileSelectCtrl m_frame;
    QPixmap m_treePicture{300, 500};
    QPixmap m_listPicture{600, 500};
    std::string m_status;
};

void BM_BigResultShowFolderOf100k(benchmark::State& state) {
    Browser browser;
    for (auto _ : state) browser.List()->ShowFolderWithRoot(Result().m_root, Result().m_big);
    state.SetItemsProcessed(state.iterations() * kBigFolderFiles);
}

// Every cell of the rows that fit the list, in the middle of the folder.
void BM_BigResultVisibleRowTexts(benchmark::State& state) {
    Browser browser;
    CListlPlus* list = browser.List()->GetReportView();
    const QAbstractItemModel* model = list->model();
    const int rows = list->viewport()->height() / std::max(1, list->sizeHintForRow(0)) + 1;
    const int first = kBigFolderFiles / 2;
    for (auto _ : state) {
        for (int row = first; row < first + rows; ++row) {
            for (int column = 0; column < CFileNodeListModel::COLUMN_COUNT; ++column) {
                const QModelIndex cell = model->index(row, column);
                benchmark::DoNotOptimize(model->data(cell, Qt::DisplayRole));
                benchmark::DoNotOptimize(model->data(cell, Qt::DecorationRole));
            }
        }
    }
    state.counters["rows"] = rows;
}

// A header click: the sort, the list told, the visible rows drawn.
void BM_BigResultSortBigFolder(benchmark::State& state) {
    Browser browser;
    CListlPlus* list = browser.List()->GetReportView();
    QPixmap picture(list->size());
    for (auto _ : state) {
        list->SortByColumn(static_cast<int>(state.range(0)));
        list->render(&picture);
    }
    state.SetItemsProcessed(state.iterations() * kBigFolderFiles);
}

// The sorter over every one of the 1,100,000 files, by each key.
void BM_BigResultSortAllFiles(benchmark::State& state) {
    static const std::vector<CNode*> all = [] {
        std::vector<CNode*> files;
        WalkPreOrder(Result().m_root, [&](CNode* node) {
            if (!node->GetProfile()->IsFolder()) files.push_back(node);
            return true;
        });
        return files;
    }();
    CSorter sorter;
    sorter.SetKey(static_cast<int>(state.range(0)));
    std::vector<CNode*> items;
    for (auto _ : state) {
        state.PauseTiming();
        items = all;
        state.ResumeTiming();
        sorter.Sort(items);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

// Each expansion is of a folder whose rows were never made: the tree is
// shown afresh (not timed) before it.
void BM_BigResultExpandTenThousandFolders(benchmark::State& state) {
    Browser browser;
    CTreeCtrlPlus* tree = browser.Tree()->GetTreeCtrl();
    QPixmap picture(tree->viewport()->size());
    for (auto _ : state) {
        state.PauseTiming();
        browser.Tree()->ShowTree(Result().m_root);
        QApplication::processEvents();
        const QModelIndex folders = browser.ItemOf(Result().m_folders);
        state.ResumeTiming();
        tree->expand(folders);
        tree->viewport()->render(&picture);
    }
    if (browser.Tree()->GetTreeCtrl()->GetNodeModel()->rowCount(browser.ItemOf(Result().m_folders)) != kFolders)
        state.SkipWithError("the folder did not open");
}

// Ticks the root (every file), then clears it again; each iteration is one
// click.
void BM_BigResultTickRoot(benchmark::State& state) {
    Browser browser;
    browser.Tree()->GetTreeCtrl()->expand(browser.ItemOf(Result().m_folders));
    const QModelIndex root = browser.ItemOf(Result().m_root);
    for (auto _ : state) {
        browser.Tree()->OnItemCheckClicked(root);
        browser.Refresh();
    }
    if (Result().m_root->GetProfile()->GetCheckState() == CHECK_ALL) {
        browser.Tree()->OnItemCheckClicked(root);
    }
    state.SetItemsProcessed(state.iterations() * (kFolders * kFilesPerFolder + kBigFolderFiles));
}

// One file of the big folder, from its box in the list.
void BM_BigResultTickOneFile(benchmark::State& state) {
    Browser browser;
    browser.Tree()->GetTreeCtrl()->expand(browser.ItemOf(Result().m_folders));
    CNode* file = browser.List()->GetNodeAt(kBigFolderFiles / 2);
    for (auto _ : state) {
        browser.List()->OnItemCheckClicked(file);
        browser.Refresh();
    }
    if (file->GetProfile()->GetCheckState() == CHECK_ALL) browser.List()->OnItemCheckClicked(file);
}

}  // namespace

BENCHMARK(BM_BigResultShowFolderOf100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigResultVisibleRowTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BigResultSortBigFolder)->DenseRange(0, kSortKeyCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigResultSortAllFiles)->DenseRange(0, kSortKeyCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigResultExpandTenThousandFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigResultTickRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigResultTickOneFile)->Unit(benchmark::kMillisecond);

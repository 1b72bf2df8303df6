// Thumbnails of camera-sized pictures: a 4000 x 3000 JPEG (about 3.6 MB,
// a photograph's worth of detail) decoded to its 80 x 60 picture, alone and
// through a pane's worker, which extracts, decodes and stores 40 of them
// for a screen of cells. The extraction copies from memory, so the figure is
// the worker's own cost; a real disk adds its reading time.
// Target: at least 20 pictures a second on the worker's one core, so a
// screen of 40 cells fills in about 2 s plus the disk's time.
//   build/bench/rescue_gui_bench --benchmark_filter=Thumbnail
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "camerajpeg.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/uiapi/shownpage.h"

namespace {

constexpr int kScreen = 40;

class FileFoundPage : public IShownPageSource {
public:
    FileFoundPage() { SetShownPageSource(this); }
    ~FileFoundPage() override { SetShownPageSource(nullptr); }
    [[nodiscard]] PageType GetShownPageType() const override { return PAGE_FILE_FOUND; }
};

// Counts the pictures stored, on the GUI thread.
class CountingPane : public CFileNodeList {
public:
    int m_built = 0;
    QEventLoop* m_waiting = nullptr;

protected:
    void OnThumbnailBuilt(int index) override {
        CFileNodeList::OnThumbnailBuilt(index);
        if (++m_built == kScreen && m_waiting) m_waiting->quit();
    }
};

void BM_ThumbnailDecode4000x3000(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("camera.jpg"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(CameraJpeg());
    file.close();
    for (auto _ : state) {
        const QImage picture = CFileNodeList::LoadThumbnail(path.toStdString());
        if (picture.size() != QSize(80, 60)) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_MB"] = double(CameraJpeg().size()) / 1e6;
}

void BM_ThumbnailWorker4000x3000(benchmark::State& state) {
    FileFoundPage page;
    CRootNode* root = CRootNode::Create();
    CFATProfile* folderProfile = CFATProfile::Create();
    folderProfile->SetName("DCIM");
    folderProfile->SetAttributes(0x10);
    CNode* folder = CNode::Create();
    folder->SetProfile(folderProfile);
    root->AddChild(folder);
    for (int i = 0; i < kScreen; ++i) {
        CFATProfile* profile = CFATProfile::Create();
        profile->SetName(("IMG_" + std::to_string(1000 + i) + ".JPG").c_str());
        profile->SetAttributes(0x20);
        profile->SetSize(CameraJpeg().size());
        CNode* file = CNode::Create();
        file->SetProfile(profile);
        folder->AddChild(file);
    }
    {
        CountingPane pane;
        pane.SetThumbnailExtractor([](iDevice*, CNode*, const std::string& path) {
            QFile out(QString::fromStdString(path));
            const bool written =
                out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.write(CameraJpeg()) == CameraJpeg().size();
            return ExtractOutcome{written, written, false, {}};
        });
        pane.resize(900, 700);
        pane.ShowThumbnailView();
        pane.show();
        for (auto _ : state) {
            pane.ShowFolderWithRoot(root, folder);
            pane.m_built = 0;
            QEventLoop loop;
            pane.m_waiting = &loop;
            pane.OnThumbnailRequest(0, kScreen - 1);
            loop.exec();
            pane.m_waiting = nullptr;
        }
        pane.Clear();
    }
    DeleteNodeTree(root);
    state.SetItemsProcessed(state.iterations() * kScreen);
}

}  // namespace

BENCHMARK(BM_ThumbnailDecode4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailWorker4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

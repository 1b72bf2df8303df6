// A deleted photo shown beside a live one of the same size: its thumbnail
// (the pane worker's BuildThumbnail with its own extraction) and its preview
// (the preview command's copy, then the preview's image view), the file
// extracted from a disk in memory. The deleted photo's proof is owed every
// time (a FAT entry deleted, its layout taken from the entry), so its
// extraction checks it: that check's decode draws the picture. The live
// photo is copied and decoded by the window, as any file is. Arguments: 0
// the live photo, 1 the deleted one, 2 the deleted one with no picture asked
// of its check (the window decodes it again, as it did before).
// Target: a deleted photo's thumbnail and preview at most 1.3 times a live
// one's.
// Counters: decodes a picture, by the check and by the window.
//   QT_QPA_PLATFORM=offscreen build/bench/rescue_gui_bench --benchmark_filter=DeletedPhoto
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camerajpeg.h"
#include "deep_scan/jpegentropycheck.h"
#include "device/database.h"
#include "device/temppathname.h"
#include "filesystem/datarunlist.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "recovery/recoverjob.h"
#include "session/previewcommand.h"
#include "support/memorydevice.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/previewsystem/imagewindow.h"
#include "tools/uiapi/imagefilereader.h"

namespace {

constexpr uint64_t kStart = 64;

// The photo on a disk, and two entries over its bytes: one live, one deleted.
class PhotoDisk {
public:
    PhotoDisk() : m_device(Bytes(), 512) {
        m_root = CRootNode::Create();
        m_root->SetPartitionGeometry(0, 1);
        m_live = Add("LIVE.JPG", 0);
        m_deleted = Add("DELETED.JPG", PROFILE_STATUS_DELETED);
    }
    ~PhotoDisk() { DeleteNodeTree(m_root); }

    // The entry of the live or the deleted photo; the deleted one's proof
    // owed again.
    CNode* Entry(bool deleted) {
        if (deleted) {
            auto* profile = static_cast<CFATProfile*>(m_deleted->GetProfile());
            profile->SetStatus(PROFILE_STATUS_DELETED);
            profile->SetProof(CProfileBase::Proof::Owed);
        }
        return deleted ? m_deleted : m_live;
    }
    iDevice* Device() { return &m_device; }

private:
    static std::vector<uint8_t> Bytes() {
        const QByteArray& photo = CameraJpeg();
        std::vector<uint8_t> bytes((kStart + 8) * 512 + size_t(photo.size()));
        std::memcpy(bytes.data() + kStart * 512, photo.constData(), size_t(photo.size()));
        return bytes;
    }
    CNode* Add(const char* name, uint8_t status) {
        CFATProfile* profile = CFATProfile::Create();
        profile->SetName(name);
        profile->SetAttributes(0x20);
        profile->SetSize(CameraJpeg().size());
        profile->SetStatus(status);
        auto* runs = new CFATDataRun;
        runs->PushRun(DataRun{int64_t(kStart), int64_t((CameraJpeg().size() + 511) / 512)});
        profile->SetDataRunList(runs);
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        m_root->AddChild(node);
        return node;
    }

    CMemoryDevice m_device;
    CRootNode* m_root = nullptr;
    CNode* m_live = nullptr;
    CNode* m_deleted = nullptr;
};

class ThumbnailPane : public CFileNodeList {
public:
    using CFileNodeList::BuildThumbnail;
};

const char* Label(int64_t arg) {
    return arg == 0 ? "live" : arg == 1 ? "deleted, proof owed" : "deleted, proof owed, no picture asked";
}

// The extraction with no picture asked of the check.
ExtractOutcome ExtractWithoutPicture(iDevice* device, CNode* node, const std::string& path, int threaded) {
    CRecoverJob job;
    job.RecoverSingleFile(nullptr, device, node, path.c_str(), threaded);
    return job.TakeExtractOutcome();
}

// Decodes by the check and by the window over the timed iterations.
struct DecodeCount {
    uint64_t checks = CJpegEntropyCheck::DecodesStarted();
    uint64_t window = ImageFileDecodes();
    void Report(benchmark::State& state) const {
        const double n = double(state.iterations());
        state.counters["check_decodes"] = double(CJpegEntropyCheck::DecodesStarted() - checks) / n;
        state.counters["window_decodes"] = double(ImageFileDecodes() - window) / n;
    }
};

void BM_DeletedPhotoThumbnail(benchmark::State& state) {
    const bool deleted = state.range(0) != 0;
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bytesPerSector = db->m_bytesPerSector.exchange(512);
    PhotoDisk disk;
    ThumbnailPane pane;
    const ThumbnailExtractor fromDisk =
        state.range(0) == 2 ? ThumbnailExtractor([](iDevice* device, CNode* node, const std::string& path) {
            return ExtractWithoutPicture(device, node, path, 0);
        })
                            : ThumbnailExtractor(&CFileNodeList::ExtractFromDisk);
    const DecodeCount count;
    for (auto _ : state) {
        const ITEM_INFO info = pane.BuildThumbnail(0, disk.Entry(deleted), disk.Device(), fromDisk);
        if (info.picture.size() != QSize(80, 60)) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(info.picture.constBits());
    }
    count.Report(state);
    state.SetLabel(Label(state.range(0)));
    db->m_bytesPerSector = bytesPerSector;
}

void BM_DeletedPhotoPreview(benchmark::State& state) {
    const bool deleted = state.range(0) != 0;
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bytesPerSector = db->m_bytesPerSector.exchange(512);
    PhotoDisk disk;
    iDevice* const device = db->m_currentDevice;
    db->m_currentDevice = disk.Device();
    CImageWindow view;
    view.resize(720, 530);
    const DecodeCount count;
    for (auto _ : state) {
        // As the page and its dialog do: the copy, then the picture drawn.
        CPreviewCommand command(state.range(0) == 2 ? PreviewExtractor([&disk](CNode* node, const std::string& path) {
            return ExtractWithoutPicture(disk.Device(), node, path, 1);
        })
                                                    : PreviewExtractor());
        command.OpenFile(disk.Entry(deleted), 0, false, false);
        DecodedPicture drawn = std::exchange(command.m_previewPicture, DecodedPicture{});
        view.LoadImage(QString::fromStdString(command.m_previewPath), &drawn);
        if (view.GetPicture().size() != QSize(4000, 3000)) state.SkipWithError("no picture");
    }
    count.Report(state);
    state.SetLabel(Label(state.range(0)));
    CPreviewCommand::RemoveCopies();
    db->m_currentDevice = device;
    db->m_bytesPerSector = bytesPerSector;
}

}  // namespace

BENCHMARK(BM_DeletedPhotoThumbnail)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeletedPhotoPreview)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

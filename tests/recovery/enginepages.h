// Page doubles that keep their share of a saved scan as the wizard pages do,
// through the engine's own writers and loaders: the device-list page's
// description and identity record (matched against a fixed list of disks and
// volumes), the select-partition page's controllers, offered partitions and
// carved files, and the file-found page's result tree with its display root.
// The fuzz target of whole saved files and the test that writes its seeds
// share them, so the seeds are what a save writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/partitionlists.h"
#include "device/database.h"
#include "device/device.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "filesystem/callback.h"
#include "filesystem/datarunlist.h"
#include "filesystem/node.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rootnode.h"
#include "filesystem/rootprofile.h"
#include "filesystem/searchedpartitioninfo.h"
#include "platform/disks.h"
#include "recovery/devicepointerconverter.h"
#include "recovery/resultdescription.h"
#include "recovery/resultfile.h"
#include "recovery/resulttree.h"
#include "recovery/rsdata.h"
#include "recovery/savedpage.h"
#include "session/savedpagestate.h"
#include "session/scansession.h"
#include "support/memoryrsdata.h"
#include "support/testfiles.h"
#include "tools/api/irsdata.h"

namespace enginepages {

// Two disks injected as the platform's disk list, each with its own serial:
// a small blank one, and the lost-partition disk of the end-to-end fixture
// (FAT and NTFS volumes and carved files), so that the trees of a loaded
// lost-partition scan are built from real bytes. One NTFS volume record on
// each. The same bytes every time, so a saved identity made in one process
// matches in the next.
class FakeDiskList {
public:
    static constexpr int kDisks = 2;
    static constexpr uint64_t kVolumeFirst = 63;
    static constexpr uint64_t kVolumeSectors = 1000;

    FakeDiskList() {
        std::vector<platform::DiskInfo> infos;
        for (int i = 0; i < kDisks; ++i) {
            std::vector<uint8_t> image;
            if (i == 1) image = LoadFixture("e2e/lostdisk.img.gz");
            if (image.empty()) {
                image.assign(64 * 512, 0);
                std::memset(image.data(), 0xEB, 440);
                image[440] = 0x40;
                image[446] = 0x80;
                image[450] = 0x07;
                image[454] = 63;
                image[510] = 0x55;
                image[511] = 0xAA;
            }
            platform::DiskInfo info;
            info.path = m_dir.File("disk" + std::to_string(i) + ".img");
            WriteFileBytes(info.path, image);
            info.bytesPerSector = 512;
            info.busType = platform::kBusSata;
            info.vendor = "ACME";
            info.product = "Spinner 2000";
            info.revision = "1.0";
            info.serial = "S" + std::to_string(i);
            infos.push_back(info);
        }
        platform::SetInjectedDisks(infos);
        for (int i = 0; i < kDisks; ++i) {
            m_devices.push_back(std::make_unique<CDevice>(i));
            auto row = std::make_unique<DeviceStruct>();
            row->m_device = m_devices.back().get();
            row->m_disk = m_devices.back().get();
            row->SetText("ACME Spinner 2000 SATA");
            m_rows.push_back(row.get());
            m_rowStore.push_back(std::move(row));
            auto volume = std::make_unique<PartitionStruct>();
            volume->m_fileSystem = FS_NTFS;
            volume->SetLabel(i == 0 ? "DATA" : "BACKUP");
            volume->m_members[0] = {kVolumeFirst, kVolumeSectors, m_devices.back().get()};
            volume->m_volumeDevice = m_devices.back().get();
            volume->SetDiskText("ACME Spinner 2000");
            m_volumes.push_back(volume.get());
            m_volumeStore.push_back(std::move(volume));
        }
    }
    ~FakeDiskList() { platform::ClearInjectedDisks(); }
    FakeDiskList(const FakeDiskList&) = delete;
    FakeDiskList& operator=(const FakeDiskList&) = delete;

    const std::vector<DeviceStruct*>& Rows() const { return m_rows; }
    const std::vector<PartitionStruct*>& Volumes() const { return m_volumes; }
    // The lost-partition disk.
    iDevice* LostDisk() const { return m_devices[1].get(); }

private:
    TempDir m_dir;
    std::vector<std::unique_ptr<CDevice>> m_devices;
    std::vector<std::unique_ptr<DeviceStruct>> m_rowStore;
    std::vector<std::unique_ptr<PartitionStruct>> m_volumeStore;
    std::vector<DeviceStruct*> m_rows;
    std::vector<PartitionStruct*> m_volumes;
};

// Counts what the drivers and the pages report; never asks to stop.
class CountingCallback : public iCallback {
public:
    void Begin(const std::string&, int) override { ++m_begins; }
    void Step(int count) override { m_steps += count; }
    void SetPos(int, int) override {}
    void End() override { ++m_ends; }
    int Poll() override { return 0; }
    int m_begins = 0;
    int m_ends = 0;
    int64_t m_steps = 0;
};

class PageBase : public ISavedPage {
public:
    ISavedPage* GetPrevSavedPage() override { return m_prev; }
    void SetPrevSavedPage(ISavedPage* page) override { m_prev = page; }

private:
    ISavedPage* m_prev = nullptr;
};

class ScanModePage : public PageBase {
public:
    PageType GetPageType() override { return PAGE_SCAN_MODE; }
    int SaveState(IRSData*, iCallback*) override { return 1; }
    int LoadState(IRSData*, iCallback*) override { return 1; }
};

// The description and the scanned disk (lost partitions, unallocated area)
// or volume (lost files of a partition), through the session's share.
class DeviceListPage : public PageBase {
public:
    DeviceListPage(const FakeDiskList& disks, CScanSession& session) : m_disks(disks), m_state(session) {}
    PageType GetPageType() override { return PAGE_DEVICE_LIST; }

    int SaveState(IRSData* store, iCallback*) override {
        std::tm when{};
        when.tm_year = 124;
        when.tm_mon = 4;
        when.tm_mday = 3;
        when.tm_hour = 14;
        when.tm_min = 7;
        return m_state.SaveState(store, CDataBase::GetInstance()->m_scanMode, m_infoText, when);
    }
    int LoadState(IRSData* store, iCallback*) override {
        return m_state.LoadState(store, m_disks.Volumes(), m_disks.Rows());
    }

    const FakeDiskList& m_disks;
    CDeviceListState m_state;
    std::string m_infoText = "DATA(500.00 KB)";
};

// The controllers with their evidence, the partitions offered and the
// carved files of a lost-partition scan, through the session's share.
class SelectPartitionPage : public PageBase {
public:
    explicit SelectPartitionPage(CScanSession& session) : m_state(session) {}
    PageType GetPageType() override { return PAGE_SELECT_PARTITION; }

    int SaveState(IRSData* store, iCallback*) override { return m_state.SaveState(store, m_savedRows); }
    int LoadState(IRSData* store, iCallback* progress) override { return m_state.LoadState(store, progress); }

    // The rows a save writes (the caller's).
    SearchedPartitionList m_savedRows;
    CSelectPartitionState m_state;
};

// The result tree of a lost-file scan, shown under a fresh display root.
class FileFoundPage : public PageBase {
public:
    ~FileFoundPage() override { Reset(); }
    PageType GetPageType() override { return PAGE_FILE_FOUND; }

    int SaveState(IRSData* store, iCallback* progress) override {
        return CFileFoundState::SaveState(m_savedRoot, store, progress);
    }
    int LoadState(IRSData* store, iCallback* progress) override {
        Reset();
        m_root = CFileFoundState::LoadState(store, progress, m_hostInfoText);
        return m_root ? 1 : 0;
    }

    void Reset() {
        DeleteResultTree(m_root);
        m_root = nullptr;
    }

    CRootNode* m_savedRoot = nullptr;
    std::string m_hostInfoText = "DATA(500.00 KB)";
    CRootNode* m_root = nullptr;
};

// The host's four pages over one scan session (its own, or the one that
// scanned), linked as the wizard links them after a scan. The state store's
// pointers a load sets to the fake disks are cleared when it goes.
struct Host {
    explicit Host(const FakeDiskList& disks, CScanSession* scanned = nullptr)
        : session(scanned ? *scanned : ownSession),
          deviceList(disks, session),
          selectPartition(session) {
        deviceList.SetPrevSavedPage(&scanMode);
        selectPartition.SetPrevSavedPage(&deviceList);
        fileFound.SetPrevSavedPage(&deviceList);
    }
    ~Host() {
        selectPartition.m_state.Reset();
        fileFound.Reset();
        if (&session == &ownSession) session.FreeScanObjects();
        CDataBase* db = CDataBase::GetInstance();
        db->m_currentDevice = nullptr;
        db->m_selectedDevice = nullptr;
        db->m_selectedPartition = nullptr;
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    SavedPageSet Set() { return {&scanMode, &deviceList, &selectPartition, &fileFound}; }

    CScanSession ownSession;
    CScanSession& session;
    ScanModePage scanMode;
    DeviceListPage deviceList;
    SelectPartitionPage selectPartition;
    FileFoundPage fileFound;
};

// The resume's kind, as the list of saved scans reads it from the header:
// 1 for the lost-partition kind, else 0.
inline int ResultKindOf(const char* path) {
    char description[260] = {};
    if (!ReadResultDescription(description, path, sizeof(description))) return 0;
    const auto parsed = ParseResultDescription(description);
    return parsed ? parsed->m_resultKind : 0;
}

// Entries below the root, the root left out.
inline size_t CountBelow(CNode* root) {
    size_t count = 0;
    WalkPreOrder(root, [&](CNode*) {
        ++count;
        return true;
    });
    return count - 1;
}

// What loading a whole saved file through the drivers gave.
struct LoadOutcome {
    ISavedPage* page = nullptr;  // the page shown, null when the load failed
    bool consistent = true;      // what loaded saves and loads again the same
    size_t entries = 0;          // tree entries, or offered partitions
    size_t treesBuilt = 0;       // entries of the trees built from offered partitions
};

// Offered partitions whose trees a check builds, from the first.
inline constexpr size_t kTreesBuiltPerLoad = 3;

// Loads the file into the host's pages as a resume does (its kind read from
// the header), then saves what loaded into memory and loads it back: a page
// that loaded must hold something it can save again whole. The host's pages
// keep what loaded until their Reset. With a progress callback the driver
// waits 100 ms between pages, as the loading pane wants; the fuzz target
// goes without.
inline LoadOutcome LoadAndCheck(Host& host, const char* path, bool withProgress = true) {
    LoadOutcome out;
    CDataBase::GetInstance()->m_partitionResultState = ResultKindOf(path);
    host.session.PrepareResume();
    CountingCallback progress;
    out.page = LoadPages(&host.deviceList, path, withProgress ? &progress : nullptr, host.Set());
    if (progress.m_begins != progress.m_ends) out.consistent = false;
    if (out.page == &host.fileFound) {
        CRootNode* root = host.fileFound.m_root;
        out.entries = CountBelow(root);
        WalkPreOrder(root, [](CNode* node) {
            iProfile* profile = node->GetProfile();
            if (profile && !profile->IsFolder()) delete profile->CreateDataRunList();
            return true;
        });
        CMemoryRSData store;
        SaveResultTree(root, &store, nullptr);
        store.StartReading();
        CRootNode* again = LoadResultTree(&store, nullptr);
        if (!again || CountBelow(again) != out.entries) out.consistent = false;
        DeleteResultTree(again);
    } else if (out.page == &host.selectPartition) {
        const SearchedPartitionList& rows = host.selectPartition.m_state.m_loadedRows;
        out.entries = rows.size();
        if (!host.session.GetRawFiles()) out.consistent = false;
        CMemoryRSData store;
        host.selectPartition.m_state.SaveState(&store, rows);
        store.StartReading();
        {
            CScanSession session;
            CSelectPartitionState again(session);
            again.LoadState(&store, nullptr);
            if (session.GetControllers().size() != host.session.GetControllers().size() ||
                again.m_loadedRows.size() != rows.size() || !session.GetRawFiles() ||
                session.GetRawFiles()->GetCount() != host.session.GetRawFiles()->GetCount())
                out.consistent = false;
        }
        // The user ticks the first rows and goes on: their trees are built
        // from the loaded records over the disk that matched.
        if (host.deviceList.m_state.m_loadedDevice) {
            host.session.AttachControllers();
            for (size_t i = 0; i < rows.size() && i < kTreesBuiltPerLoad; ++i) {
                CNode* tree = host.session.BuildTree(rows[i], nullptr, 100);
                if (tree) out.treesBuilt += CountBelow(tree) + 1;
                DeleteNodeTree(tree);
            }
        }
    } else if (out.page) {
        out.consistent = false;  // only the working pages end a load
    }
    return out;
}

// An input of the whole-file fuzz target is either a saved scan as it stands
// (it begins with the file magic) or the section payloads of one, which are
// written into a sound file with a valid page list, description and identity
// record, so that mutations reach the loaders behind the compression:
//   u8 kind (0 lost files of a partition, 1 of an unallocated area,
//   2 lost partitions), then the payloads, each but the last behind a u16
//   little-endian length: the node tree (kinds 0 and 1), or the controllers,
//   the found partitions and the carved files (kind 2).
enum SectionsKind : uint8_t { kLostFilePartition = 0, kLostFileArea = 1, kLostPartition = 2 };

inline std::vector<uint8_t> PackSections(SectionsKind kind, const std::vector<std::vector<uint8_t>>& payloads) {
    std::vector<uint8_t> out{kind};
    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::vector<uint8_t>& p = payloads[i];
        if (i + 1 < payloads.size()) {
            out.push_back(static_cast<uint8_t>(p.size()));
            out.push_back(static_cast<uint8_t>(p.size() >> 8));
        }
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Writes the input as a saved scan at path; false when it cannot be written.
inline bool WriteSavedScanInput(const FakeDiskList& disks, const std::string& path, const uint8_t* data,
                                size_t size) {
    if (size >= sizeof(RSGuid) && std::memcmp(data, &RS_FILE_MAGIC, sizeof(RSGuid)) == 0) {
        return WriteFileBytes(path, std::vector<uint8_t>(data, data + size));
    }
    if (size < 1) return false;
    const SectionsKind kind = static_cast<SectionsKind>(data[0] % 3);
    const size_t wanted = kind == kLostPartition ? 3 : 1;
    std::vector<std::vector<uint8_t>> payloads;
    size_t at = 1;
    while (payloads.size() + 1 < wanted) {
        size_t n = at + 2 <= size ? (data[at] | data[at + 1] << 8) : 0;
        at = std::min(at + 2, size);
        n = std::min(n, size - at);
        payloads.emplace_back(data + at, data + at + n);
        at += n;
    }
    payloads.emplace_back(data + at, data + size);

    CRSDataEx writer(RS_MODE_WRITE);
    if (!writer.Open(path.c_str(), true)) return false;
    try {
        writer.SetVersion(RS_FILE_VERSION);
        std::tm when{};
        when.tm_year = 124;
        when.tm_mday = 1;
        SetResultDescription(&writer, MakeResultDescription(kind != kLostFilePartition, kind == kLostFileArea, when,
                                                            "fuzz").c_str());
        Host host(disks);
        std::vector<ISavedPage*> pages{&host.deviceList, kind == kLostPartition
                                                             ? static_cast<ISavedPage*>(&host.selectPartition)
                                                             : &host.fileFound};
        WritePageList(&writer, pages);
        CDevicePointerConverter converter(&writer);
        if (kind == kLostFilePartition) converter.WritePartition(disks.Volumes()[0]);
        else converter.WriteDevice(disks.Rows()[kind == kLostPartition ? 1 : 0]);
        const RSGuid* sections[] = {&RS_SECTION_CONTROLLERS, &RS_SECTION_FOUND_PARTITIONS, &RS_SECTION_RAW_FILES};
        for (size_t i = 0; i < payloads.size(); ++i) {
            writer.OpenSection(kind == kLostPartition ? sections[i] : &RS_SECTION_NODE_TREE);
            if (!payloads[i].empty()) writer.Write(payloads[i].data(), static_cast<uint32_t>(payloads[i].size()));
            writer.CloseSection();
        }
    } catch (const CRSException&) {
        writer.Discard();
        return false;
    }
    writer.Close();
    return writer.Committed();
}

// The sections a page writes, as an input of the kind above.
inline std::vector<uint8_t> SectionsOf(ISavedPage& page, SectionsKind kind) {
    CMemoryRSData store;
    page.SaveState(&store, nullptr);
    if (kind != kLostPartition) return PackSections(kind, {store.SectionBytes(RS_SECTION_NODE_TREE)});
    return PackSections(kind, {store.SectionBytes(RS_SECTION_CONTROLLERS), store.SectionBytes(RS_SECTION_FOUND_PARTITIONS),
                               store.SectionBytes(RS_SECTION_RAW_FILES)});
}

}  // namespace enginepages

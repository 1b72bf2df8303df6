// Page doubles for the save and load drivers: each writes one section of its
// own (the device-list double also the description), or a result tree, and
// records what the drivers asked of it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/callback.h"
#include "filesystem/rootnode.h"
#include "recovery/resultfile.h"
#include "recovery/resulttree.h"
#include "recovery/savedpage.h"
#include "tools/api/irsdata.h"

class FakePage : public ISavedPage {
public:
    explicit FakePage(PageType type) : m_type(type) {}

    PageType GetPageType() override { return m_type; }
    ISavedPage* GetPrevSavedPage() override { return m_prev; }
    void SetPrevSavedPage(ISavedPage* page) override {
        m_prev = page;
        ++m_linked;
    }

    int SaveState(IRSData* store, iCallback* progress) override {
        ++m_saves;
        if (m_failSave) return 0;
        if (m_type == PAGE_DEVICE_LIST) SetResultDescription(store, m_description.c_str());
        store->OpenSection(Section());
        RSWriteValue<uint32_t>(store, static_cast<uint32_t>(m_payload.size()));
        store->Write(m_payload.data(), static_cast<uint32_t>(m_payload.size()));
        store->CloseSection();
        // A slow page: writes until it is told to stop.
        while (m_blockUntilStopped && !(progress && progress->Poll())) {
            m_blocking = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return (progress && progress->Poll()) ? 0 : 1;
    }

    int LoadState(IRSData* store, iCallback*) override {
        ++m_loads;
        m_loadThread = std::this_thread::get_id();
        store->OpenSection(Section());
        const uint32_t n = RSReadValue<uint32_t>(store);
        if (n > 1000) throw CRSException(RS_ERR_CORRUPT);
        m_loaded.assign(n, '\0');
        store->Read(m_loaded.data(), n);
        store->CloseSection();
        return m_failLoad ? 0 : 1;
    }

    const RSGuid* Section() const {
        switch (m_type) {
            case PAGE_DEVICE_LIST: return &RS_SECTION_DEVICE;
            case PAGE_SELECT_PARTITION: return &RS_SECTION_FOUND_PARTITIONS;
            default: return &RS_SECTION_NODE_TREE;
        }
    }

    PageType m_type;
    ISavedPage* m_prev = nullptr;
    int m_linked = 0;
    int m_saves = 0;
    int m_loads = 0;
    bool m_failSave = false;
    bool m_failLoad = false;
    bool m_blockUntilStopped = false;
    std::atomic<bool> m_blocking{false};
    std::string m_payload = "state";
    std::string m_loaded;
    std::string m_description = "Recovery:Lost File RecoveryDate:2024-5-3:14:7Info:(hd0) NTFS 100 GB";
    std::thread::id m_loadThread;
};

// The file-found double with a real result tree.
class TreePage : public FakePage {
public:
    TreePage() : FakePage(PAGE_FILE_FOUND) {}
    ~TreePage() override { DeleteResultTree(m_root); }

    int SaveState(IRSData* store, iCallback* progress) override {
        ++m_saves;
        return SaveResultTree(m_root, store, progress);
    }
    int LoadState(IRSData* store, iCallback* progress) override {
        ++m_loads;
        DeleteResultTree(m_root);
        m_root = nullptr;
        m_root = LoadResultTree(store, progress);
        return m_root ? 1 : 0;
    }

    CRootNode* m_root = nullptr;
};

// The four pages of a host, linked as the wizard links them.
struct FakeHost {
    FakePage scanMode{PAGE_SCAN_MODE};
    FakePage deviceList{PAGE_DEVICE_LIST};
    FakePage selectPartition{PAGE_SELECT_PARTITION};
    FakePage fileFound{PAGE_FILE_FOUND};

    SavedPageSet Set() { return {&scanMode, &deviceList, &selectPartition, &fileFound}; }
    // Scan mode -> device list -> the given page.
    void Chain(FakePage& last) {
        deviceList.m_prev = &scanMode;
        last.m_prev = &deviceList;
    }
};

// A file list pane for the list header and the report view: it holds the
// entries, records what the header asks of it, and registers itself as the
// pane the header works on while it lives.
#pragma once

#include <mutex>
#include <vector>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/listlplus.h"

class FakeFileListPane : public IFileListPane {
public:
    explicit FakeFileListPane(CListlPlus* list = nullptr) : m_list(list), m_previous(GetFileListPane()) {
        SetFileListPane(this);
    }
    ~FakeFileListPane() override {
        if (m_list) m_list->SetItems(nullptr);
        SetFileListPane(m_previous);
    }
    FakeFileListPane(const FakeFileListPane&) = delete;
    FakeFileListPane& operator=(const FakeFileListPane&) = delete;

    // A fill: the entries replace the list's and the view is told.
    void Fill(std::vector<CNode*> nodes) {
        {
            std::lock_guard guard(m_lock);
            m_items = std::move(nodes);
        }
        if (m_list) {
            m_list->SetItems(&m_items, &m_lock);
            m_list->ResortByName();
        }
    }

    [[nodiscard]] unsigned GetItemCount() const override { return static_cast<unsigned>(m_items.size()); }
    [[nodiscard]] CNode* GetNodeAt(unsigned index) const override {
        ++m_nodeReads;
        return index < m_items.size() ? m_items[index] : nullptr;
    }
    // Applies the state to every entry with a record, as the pane would.
    void CheckAllItems(int state) override {
        m_checkAllCalls.push_back(state);
        for (CNode* node : m_items) {
            if (node && node->GetProfile()) node->GetProfile()->SetCheckState(static_cast<uint8_t>(state));
        }
    }
    void RefreshFolderChecks() override { ++m_folderRefreshes; }
    [[nodiscard]] CListlPlus* GetListControl() override { return m_list; }
    void ShowListView() override { m_shownViews.push_back(LIST_STYLE_DETAILS); }
    void ShowThumbnailView() override { m_shownViews.push_back(LIST_STYLE_THUMBNAILS); }

    std::vector<CNode*> m_items;
    std::mutex m_lock;
    std::vector<int> m_checkAllCalls;
    int m_folderRefreshes = 0;
    // The views asked for, in order.
    std::vector<ListStyle> m_shownViews;
    // Entries read through GetNodeAt, to see how often a walk happens.
    mutable int m_nodeReads = 0;

private:
    CListlPlus* m_list;
    IFileListPane* m_previous;
};

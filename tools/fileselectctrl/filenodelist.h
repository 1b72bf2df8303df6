// The right pane of a result browser: the entries the folder tree asks it
// to show (a folder's children, an extension group or one of its pages, a
// page of search matches), in the report view or the thumbnail view over
// one item vector. Ticks made in either view go through the result root;
// the pane then refreshes the trees and says checkStateChanged.
//
// The item vector, the picture queue and the picture cache are shared with
// the thumbnail worker and change only under m_queueLock. A fill swaps them
// under the lock, lets it go, and only then tells the views: the views'
// model takes the same lock to read an entry, so telling them under it
// would deadlock. A fill ends with the name sort the Name header last chose.
//
// The pane never owns an entry. Clear drops the entries and the result root
// too, so a pane cleared before a result tree is freed keeps nothing of it.
//
// Caller errors (null arguments, an index outside the list) are UI_ASSERTs;
// the operation then does nothing or gives the neutral value.
#pragma once

#include <QWidget>

#include <deque>
#include <mutex>
#include <vector>

#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/thumbnailsctrl.h"

class CFileTreeCtrl;
class CListlPlus;
class CNode;
class CRootNode;
class QAbstractItemView;
class iDevice;

// The messages and commands of the design, kept as names for the signals
// and slots that stand for them.
constexpr int WM_CHECKSTATE_CHANGED = 0x7E8;  // checkStateChanged()
constexpr int ID_SHOW_LIST = 1010;            // ShowListView()
constexpr int ID_SHOW_THUMBNAILS = 1011;      // ShowThumbnailView()
constexpr int WM_THUMBNAIL_REQUEST = 0x0400 + 100;

class CFileNodeList : public QWidget, public IFileListPane {
    Q_OBJECT

public:
    // Child id of the report view (IDC_ITEM_LIST).
    static constexpr int kReportId = 1314;
    static constexpr int kReservedItems = 3000;
    // m_activeView values.
    static constexpr int kReportView = 1;
    static constexpr int kThumbnailView = 2;

    explicit CFileNodeList(QWidget* parent = nullptr);
    ~CFileNodeList() override;

    // Fills. Each replaces the whole list.
    // The folder's direct children; the root is stored first.
    void ShowFolderWithRoot(CRootNode* root, CNode* folder);
    // The folder's direct children, in chain order; nothing (not even the
    // lock) for a node that is not a folder.
    void ShowFolder(CNode* folder);
    // A search page folder: its page of matches; any other node: nothing.
    void SetRoot(CRootNode* root, CNode* node);
    // flag non-zero: the node's children; 0: the files of its extension
    // group, or of its page of the group.
    void SetRootAndShow(CRootNode* root, CNode* node, int flag);
    // No entries and no root, in the view of the list style.
    void Clear();

    // The visible view: the report view for 1, the thumbnail view for 2.
    [[nodiscard]] QAbstractItemView* GetActiveView() const;
    void InvalidateActiveView();
    void SetTree(CFileTreeCtrl* pathTree, CFileTreeCtrl* typeTree, CFileTreeCtrl* searchTree);
    // The window told of ticks and of opened entries: its
    // OnCheckStateChanged and OnOpenItem slots.
    void SetNotifyWnd(QObject* window);
    void SetDevice(iDevice* device) { m_device = device; }
    // The check-box strip of the report rows.
    void SetImageList(int bitmapId);
    // A box was clicked in either view.
    void OnItemCheckClicked(CNode* node);
    // The select-all box was clicked, with the new state (0 or 2).
    void CheckAllItems(int state) override;

    // Navigation.
    [[nodiscard]] unsigned GetItemCount() const override;
    [[nodiscard]] CNode* GetNodeAt(unsigned index) const override;
    [[nodiscard]] int CountFiles() const;
    [[nodiscard]] bool HasPreviousFile(int index) const;
    [[nodiscard]] bool HasNextFile(int index) const;
    // The first file after (before) the index, folders skipped; null at a
    // null entry or the end. The current index ends on the file returned.
    CNode* GetNextFile(int index);
    CNode* GetPreviousFile(int index);
    [[nodiscard]] int GetCurrentIndex() const { return m_currentIndex; }

    void RefreshFolderChecks() override;
    [[nodiscard]] CListlPlus* GetListControl() override { return m_report; }
    [[nodiscard]] CListlPlus* GetReportView() const { return m_report; }
    [[nodiscard]] CThumbnailsCtrl* GetThumbnailView() const { return m_thumbnails; }
    [[nodiscard]] int GetActiveViewNumber() const { return m_activeView; }
    [[nodiscard]] CRootNode* GetRoot() const { return m_root; }
    [[nodiscard]] iDevice* GetDevice() const { return m_device; }
    [[nodiscard]] int GetPageNumber() const { return m_pageNumber; }
    [[nodiscard]] CFileTreeCtrl* GetPathTree() const { return m_pathTreeView; }
    [[nodiscard]] CFileTreeCtrl* GetTypeTree() const { return m_typeTreeView; }
    [[nodiscard]] CFileTreeCtrl* GetSearchTree() const { return m_searchTreeView; }

public slots:
    void ShowListView();
    void ShowThumbnailView();
    // Passes a view's opened entry on (ID_OPEN_ITEM).
    void OnOpenItem();

signals:
    // Ticks changed (WM_CHECKSTATE_CHANGED).
    void checkStateChanged();
    // An entry was opened (ID_OPEN_ITEM).
    void openItem();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Replaces the entries with these and tells the views.
    void Fill(std::vector<CNode*>& entries);

private:
    [[nodiscard]] CNode* TypeRoot() const;
    [[nodiscard]] CNode* SearchRoot() const;
    [[nodiscard]] bool IsFile(unsigned index) const;

    std::vector<CNode*> m_items;
    CListlPlus* m_report;
    CThumbnailsCtrl* m_thumbnails;
    int m_activeView = kReportView;
    CRootNode* m_root = nullptr;
    CFileTreeCtrl* m_pathTreeView = nullptr;
    CFileTreeCtrl* m_typeTreeView = nullptr;
    CFileTreeCtrl* m_searchTreeView = nullptr;
    QObject* m_notifyWnd = nullptr;
    QMetaObject::Connection m_checkConnection;
    QMetaObject::Connection m_openConnection;
    iDevice* m_device = nullptr;
    int m_pageNumber = 0;
    int m_currentIndex = 0;
    ThumbnailCache m_thumbCache;
    std::deque<int> m_thumbQueue;
    mutable std::mutex m_queueLock;
};

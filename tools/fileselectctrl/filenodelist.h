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
// The thumbnail worker is a thread of the pane's own, started with it and
// joined when it goes. It takes the smallest queued index and its entry
// under the lock, lets the lock go while it extracts the file from the
// disk and decodes it, then stores the picture only when no fill or reorder
// came meanwhile (the fill generation is unchanged): so a fill never waits
// for a slow or failing disk. A stored picture is drawn by a queued call to
// the pane, which Qt drops if the pane is gone first. The worker never waits
// for the GUI thread.
//
// The pane never owns an entry. Clear drops the entries and the result root
// too, and waits until the worker holds no entry, so a pane cleared before a
// result tree is freed keeps nothing of it and touches nothing of it after.
//
// Caller errors (null arguments, an index outside the list) are UI_ASSERTs;
// the operation then does nothing or gives the neutral value.
#pragma once

#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recovery/recoverjob.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/thumbnailcache.h"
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
constexpr int WM_THUMBNAIL_REQUEST = 0x0400 + 100;  // OnThumbnailRequest()

// Writes the content of node, read from device, to path, which does not
// exist yet, and tells what it wrote: a picture is made when the file's
// bytes were read (whole, or from a layout the tree could only guess, or
// from a disk whose database is in doubt: then its cell carries the
// caution). The outcome's picture, where the file's check drew one, is
// drawn instead of decoding the file again. Called on the worker.
using ThumbnailExtractor = std::function<ExtractOutcome(iDevice* device, CNode* node, const std::string& path)>;

// What the worker asks of an extraction besides the file: the picture the
// check of a deleted JPEG decodes anyway, at the least of libjpeg's scales
// that still covers a cell.
inline constexpr ExtractRequest kThumbnailPictureRequest{kThumbnailSide, false};

class CFileNodeList : public QWidget, public IFileListPane {
    Q_OBJECT

public:
    // Child id of the report view (IDC_ITEM_LIST).
    static constexpr int kReportId = 1314;
    static constexpr int kReservedItems = 3000;
    // m_activeView values.
    static constexpr int kReportView = 1;
    static constexpr int kThumbnailView = 2;
    // Requests waiting for the worker.
    static constexpr int kMaxQueuedThumbnails = 40;
    // Larger files are not extracted for a picture (20 MiB).
    static constexpr int64_t kMaxThumbnailFileBytes = 20971520;
    // Extracted files larger than this stay with their entry until the
    // result tree is freed (10 MiB).
    static constexpr int64_t kKeepExtractedBytes = 10485760;
    // The most a picture may take while it is decoded.
    static constexpr int kThumbnailAllocationMb = 64;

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
    void SetDevice(iDevice* device);
    // How the worker extracts a file; null for CRecoverJob::RecoverSingleFile.
    void SetThumbnailExtractor(ThumbnailExtractor extractor);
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
    [[nodiscard]] iDevice* GetDevice() const;

    // The picture of the index in the cache (not a use), when it has one;
    // the picture is null when none could be made.
    // *caution tells that its bytes were read but may be another file's.
    [[nodiscard]] bool HasThumbnail(unsigned index, QImage* picture = nullptr, bool* caution = nullptr) const;
    // The indexes waiting for the worker, front first.
    [[nodiscard]] std::vector<int> GetThumbnailQueue() const;
    // Queues the indexes first to last: each one without a cache entry that
    // is not queued yet and is not `busy` (the one the worker is making) goes
    // to the front, and the back is dropped beyond kMaxQueuedThumbnails.
    static void AddThumbnailRequests(std::deque<int>& queue, const CThumbnailCache& cache, int first, int last,
                                     int busy = -1);
    // The picture of an image file: one of the formats the pictures are made
    // of (BMP, GIF, ICO, JPEG, PNG) within the allocation limit, at
    // ThumbnailSize; null when the file is none of them, damaged or too large.
    // drawn: the picture the extraction's check made of the file, drawn
    // instead of decoding it again where it fits (imagefilereader.h; its
    // bytes may be taken).
    [[nodiscard]] static QImage LoadThumbnail(const std::string& path, DecodedPicture* drawn = nullptr);
    // The worker's extraction when no other is set: CRecoverJob's, asked for
    // kThumbnailPictureRequest.
    static ExtractOutcome ExtractFromDisk(iDevice* device, CNode* node, const std::string& path);
    [[nodiscard]] int GetPageNumber() const { return m_pageNumber; }
    [[nodiscard]] CFileTreeCtrl* GetPathTree() const { return m_pathTreeView; }
    [[nodiscard]] CFileTreeCtrl* GetTypeTree() const { return m_typeTreeView; }
    [[nodiscard]] CFileTreeCtrl* GetSearchTree() const { return m_searchTreeView; }

public slots:
    void ShowListView();
    void ShowThumbnailView();
    // Passes a view's opened entry on (ID_OPEN_ITEM).
    void OnOpenItem();
    // The thumbnail view shows the cells first to last
    // (WM_THUMBNAIL_REQUEST): their pictures are queued while it is the
    // visible view.
    void OnThumbnailRequest(int first, int last);

signals:
    // Ticks changed (WM_CHECKSTATE_CHANGED).
    void checkStateChanged();
    // An entry was opened (ID_OPEN_ITEM).
    void openItem();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Replaces the entries with these and tells the views.
    void Fill(std::vector<CNode*>& entries);

    // One picture, made on the worker without the lock: the entry's cache
    // entry, with no picture when none can be made. The extracted file goes
    // again, unless its entry now keeps it.
    ITEM_INFO BuildThumbnail(unsigned index, CNode* node, iDevice* device, const ThumbnailExtractor& extractor);
    // Extracts the entry to path. Succeeds without extracting for an entry
    // that gets no picture (a folder, too large, not one of the picture
    // types, marked encrypted), so no file is there; false when the
    // extraction failed.
    // *kept tells that the entry now keeps the file; *caution that its bytes
    // were read but may not be its own, and *reason why; *drawn gets the
    // picture the extraction's check made of it, if any.
    bool ExtractForThumbnail(CNode* node, iDevice* device, const std::string& path,
                             const ThumbnailExtractor& extractor, bool* kept, bool* caution = nullptr,
                             std::string* reason = nullptr, DecodedPicture* drawn = nullptr);
    // The GUI thread's half of a stored picture: redraws its cell.
    virtual void OnThumbnailBuilt(int index);
    // Returns once the worker holds no entry.
    void WaitForThumbnailWorker();

private:
    [[nodiscard]] CNode* TypeRoot() const;
    [[nodiscard]] CNode* SearchRoot() const;
    [[nodiscard]] bool IsFile(unsigned index) const;

    // The worker's thread routine.
    static void ThumbnailWorker(CFileNodeList* pane);
    // With the lock held: a new fill generation, no requests, no pictures.
    void ForgetThumbnailsLocked();
    // The entries were reordered in place.
    void OnItemsReordered();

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
    // Guarded by m_queueLock, like m_items and m_device.
    CThumbnailCache m_thumbCache;
    std::deque<int> m_thumbQueue;
    mutable std::mutex m_queueLock;
    ThumbnailExtractor m_extractor;
    // Moves with every fill, reorder and Clear; the worker stores a picture
    // only when it has not moved since it took the entry.
    uint64_t m_fillGeneration = 0;
    // The entry the worker is making a picture of; null when none. Its
    // index, while it still stands for that entry; -1 otherwise.
    CNode* m_workerNode = nullptr;
    int m_workerIndex = -1;
    std::condition_variable m_workerWake;
    std::condition_variable m_workerIdle;
    std::atomic<int> m_pauseWorker{0};
    std::atomic<int> m_quitWorker{0};
    std::atomic<int> m_workerDone{0};
    std::thread m_worker;
};

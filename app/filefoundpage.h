// Page 3 of the wizard: what a scan found, in the Path, Type and Search
// views, to tick, preview and recover.
//
//   y 0..30   the strip of a paused scan, with Continue only (while paused)
//   y 5 / 35  the tab strip over the three result browsers
//   bottom    the status line, drawn by the page host in its band
//
// The page owns the result root from SetRootNode until Reset, which first
// clears all three browsers (their lists, picture queues, caches and
// selections) and only then frees the tree: no view may hold a node of a
// freed tree. Recover asks for a folder, refuses one that lies on what was
// scanned (by device, see CRecoverCommand), and runs the recovery pane over
// the ticked files; a double click on a file previews it.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/pageplus.h"
#include "session/previewcommand.h"
#include "tools/uiapi/filesearchpage.h"

class CFileNodeList;
class CFileSelectCtrl;
class CFileTreeCtrl;
class CNode;
class CRecoverDlg;
class CRootNode;
class CSearchDlg;
class CTabCtrlPlus;
class QShortcut;

class CFileFoundPage : public CPagePlus, public IFileSearchPage {
    Q_OBJECT

public:
    static const QString kNothingTicked;
    static const QString kChooseFolderTitle;
    static const QString kOnSourceError;
    static const QString kBackQuestion;

    // The folder chooser of Recover: the chosen folder, or empty when the
    // user cancelled. Tests install their own; null restores the dialog.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& title)>;
    static void SetFolderChooser(FolderChooser chooser);

    explicit CFileFoundPage(QWidget* parent = nullptr);
    ~CFileFoundPage() override;

    void Layout() override;
    // Recover.
    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    void OnDataReady() override;
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;
    void ShowPage() override;

    // Takes the result to show; the caller then runs OnDataReady.
    void SetRootNode(CRootNode* root);
    // A name search from the tab strip (trailing blanks removed).
    void SearchFiles(const std::string& pattern) override;
    // Frees a whole result tree, records and their temporary files included;
    // nothing for null.
    static void FreeResultTree(CRootNode* root);
    // In the tree shown last: every item below its top item collapsed.
    void CollapseAll();
    // In the tree shown last: the node's item expanded and selected, the
    // folders above it opened on the way; sets the store's m_locateDone
    // when found. True when the tree's current item moved to it, which
    // makes the tree fill the list with the node's entries.
    bool ExpandToNode(CNode* node);
    // Whether recovering to path would write to what was scanned.
    [[nodiscard]] bool IsOnSourcePartition(const std::string& path) const;
    // The preview's failure picture of a node (m_preview.m_failureImage).
    void GetPreviewFailureImage(CNode* node);
    // 0 previous, 1 next file of the current list, 2 the current one again.
    void PreviewFile(int direction);

    [[nodiscard]] CTabCtrlPlus* GetTabs() const { return m_tabs; }
    [[nodiscard]] CFileSelectCtrl* GetPathView() const { return m_pathView.get(); }
    [[nodiscard]] CFileSelectCtrl* GetTypeView() const { return m_typeView.get(); }
    [[nodiscard]] CFileSelectCtrl* GetSearchView() const { return m_searchView.get(); }
    [[nodiscard]] CRootNode* GetRoot() const { return m_root; }
    [[nodiscard]] CSearchDlg* GetScanStrip() const { return m_scanStrip; }
    [[nodiscard]] CRecoverDlg* GetRecoverDlg() const { return m_recoverDlg; }

    // The whole status line, which the page host draws in its bottom band in
    // the page's font: the totals, ",  " and the selection.
    QString m_statusText;
    QString m_selectedText;
    // Bytes of the ticked files at the last status update; Recover tests it.
    uint64_t m_selectedBytes = 0;
    // The preview: the current node, its index and neighbours, the copy or
    // picture shown.
    CPreviewCommand m_preview;

public slots:
    // Ticks changed in a tree or list.
    void OnCheckStateChanged();
    // Another tab was selected, or the Search tab closed.
    void OnResultTabChanged();
    // A double click in a list: a folder opens, a file is previewed.
    void OnOpenItem();

protected:
    // The line under the paused scan's strip.
    void DrawPage(QPainter& dc) override;

private:
    void CreateViews();
    // The status line from the root's statistics; "Selected 0 in 0 files"
    // right after a result is shown.
    void UpdateStatus(bool fresh);
    // Every browser emptied, then the tree freed (Reset, and the page's end).
    void FreeResult();
    // The Enter key anywhere on the page: the tab strip's search.
    void OnEnterKey();
    // The list pane the state store's m_fileList names from now on.
    void ShowListPane(CFileNodeList* list);
    void ShowListStyle(CFileNodeList* list);
    void OpenPreviewDialog();

    CRootNode* m_root = nullptr;
    CFileTreeCtrl* m_currentTree = nullptr;
    CFileTreeCtrl* m_typeTree = nullptr;
    CFileNodeList* m_typeList = nullptr;
    CFileNodeList* m_currentList = nullptr;
    CSearchDlg* m_scanStrip = nullptr;
    CFileTreeCtrl* m_searchTree = nullptr;
    CFileNodeList* m_searchList = nullptr;
    CTabCtrlPlus* m_tabs = nullptr;
    std::unique_ptr<CFileSelectCtrl> m_pathView;
    std::unique_ptr<CFileSelectCtrl> m_typeView;
    std::unique_ptr<CFileSelectCtrl> m_searchView;
    CRecoverDlg* m_recoverDlg = nullptr;
    // The preview's walk over m_currentList.
    std::unique_ptr<IPreviewFileList> m_previewList;
    QShortcut* m_enterKeys[2] = {};
};

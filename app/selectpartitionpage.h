// Page 2 of the wizard, in lost partition recovery: the partitions the scan
// offers ("Raw Partition" for the carved files, then the found ones that
// passed a trial build), each with a check box. Scan builds the full trees of
// the ticked ones under one root for the file-found page.
//
// The page draws and handles events. The records it lists and the scan
// objects that build their trees are the device-list page's scan session's:
// the list is emptied (rows and model) before the session frees them, and
// Back and Reset free them through the session.
#pragma once

#include <QFont>
#include <QString>

#include <memory>
#include <vector>

#include "app/pageplus.h"
#include "session/savedpagestate.h"

class CDiskListCtrl;
class CRootNode;
class CScanSession;
class CSearchDlg;
class CSearchedPartitionInfo;

// Child id of the partition list, kept as its object name.
constexpr int IDC_PARTITION_LIST = 1202;

class CSelectPartitionPage : public CPagePlus {
    Q_OBJECT

public:
    static const QString kHint;
    static const QString kNothingTicked;
    static const QString kNoFilesFound;
    static const QString kWaitForSave;
    static const QString kBackQuestion;

    explicit CSelectPartitionPage(QWidget* parent = nullptr);
    ~CSelectPartitionPage() override;

    void DrawPage(QPainter& dc) override;
    void Layout() override;
    // Scan: the trees of the ticked partitions, shown on the file-found page.
    void OnNext() override;
    // Back to the device list, freeing the scan, once the user agrees.
    void OnBack() override;
    void OnEnter() override;
    // After a resume: the loaded partitions as the rows.
    void OnDataReady() override;
    // Empties the list and frees the scan's objects.
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;
    void ShowPage() override;

    // Gives the device-list page's machine the device, the carved files and
    // the controllers (a loaded scan's machine starts empty).
    void AttachControllers();

    // The partitions to offer, in row order; the records stay the session's.
    void SetCandidates(const std::vector<CSearchedPartitionInfo*>& partitions);
    // Empties the rows (and resets the list's model) and the offered list;
    // called before their records are freed.
    void ClearCandidates();

    [[nodiscard]] CDiskListCtrl* GetPartitionList() const { return m_partitionList; }
    [[nodiscard]] CSearchDlg* GetSearchPane() const { return m_searchPane; }
    [[nodiscard]] const std::vector<CSearchedPartitionInfo*>& GetShownPartitions() const { return m_shownPartitions; }
    [[nodiscard]] const QString& GetHintText() const { return m_hintText; }
    // The page's share of a saved scan: what it saves and what a resume
    // loaded (the rows offered again).
    [[nodiscard]] CSelectPartitionState& SavedState() { return *m_savedState; }

    QFont m_font;

private:
    void OnCreate();
    [[nodiscard]] static CScanSession* Session();
    // The pane for the strip of a paused scan and the bar of the builds.
    CSearchDlg* SearchPane();

    CDiskListCtrl* m_partitionList = nullptr;
    CSearchDlg* m_searchPane = nullptr;
    std::vector<CSearchedPartitionInfo*> m_shownPartitions;
    QString m_hintText;
    // The root being built; handed to the file-found page or freed.
    CRootNode* m_resultRoot = nullptr;
    std::unique_ptr<CSelectPartitionState> m_savedState;
};

// Page 1 of the wizard: the disks, partitions, unallocated areas or saved
// scans of the chosen mode under a one-line hint; Scan starts a scan of the
// chosen row, Resume loads a saved scan.
//
// The page draws and handles events. What a scan is and what is made of it
// (the objects that read the disk, pause and continue, the lost-file result,
// the found partitions offered) is its CScanSession's; the operations below
// keep their names on the page and forward to it.
#pragma once

#include <QFont>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

#include "app/pageplus.h"
#include "session/savedpagestate.h"
#include "session/scansession.h"

class CDeviceDisplayCtrl;
class CNode;
class CRootNode;
class CSaveResultDlg;
class CSearchDlg;
class CSearchedPartitionInfo;
class CWorkScope;
struct PartitionStruct;

class CDeviceListPage : public CPagePlus {
    Q_OBJECT

public:
    explicit CDeviceListPage(QWidget* parent = nullptr);
    ~CDeviceListPage() override;

    void DrawPage(QPainter& dc) override;
    void Layout() override;
    // Scan or Resume: the job of the scan mode for the selected row; nothing
    // without one, or while a scan runs.
    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    // Empties the list and the selection and frees every scan object; the
    // devices and volume records stay the enumerator's.
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;

    // Runs the scan of the chosen row on the progress pane; 0 when it could
    // not start.
    int StartSearch();
    void ScanLostFiles(int row);
    void ScanLostPartitions(int row);
    void ResumeScan(int row);
    // The result of a lost-file scan, built under the pane; owned by the caller.
    CRootNode* BuildLostFileResult();
    // The partitions offered after a lost-partition scan, handed to the
    // select-partition page's list.
    void BuildLostPartitionList();
    // Whether an equal found partition ranks before candidate.
    [[nodiscard]] static bool IsDuplicatePartition(const CSearchedPartitionInfo* candidate);
    void CountFiles(CNode* node);
    static std::unique_ptr<CSearchedPartitionInfo> NewSearchedPartition(int type, std::string_view name);
    // The one way any page frees the scan objects.
    void FreeScanObjects();

    [[nodiscard]] CScanSession& Session() { return m_session; }
    [[nodiscard]] CDeviceListState& SavedState() { return m_savedState; }
    // The row as the session takes it.
    [[nodiscard]] ScanTarget GetScanTarget(int row) const;

    // The scan progress pane, made on the first scan and kept.
    CSearchDlg* m_searchPane = nullptr;
    QString m_hintText;
    QFont m_font;
    // The volumes and disks listed when a resume starts (saved scans); the
    // saved one is looked for among them.
    std::vector<PartitionStruct*> m_volumeSnapshot;
    std::vector<DeviceStruct*> m_diskSnapshot;
    // The pane shown while a saved scan loads; made on the first resume.
    CSaveResultDlg* m_loadPane = nullptr;

    static constexpr const char* kResumeError = "Resume fail, please check the device which you want to recover";

private:
    void OnCreate();
    [[nodiscard]] CDeviceDisplayCtrl* Display() const;
    // The list again, after a scan that could not start.
    void ShowListAgain();
    // The scan of a chosen row under work: false when the page goes no
    // further (the scan could not start, or a quit was confirmed).
    bool RunScan(const CWorkScope& work);
    // After a resume that failed: what the pages loaded goes, the list and
    // its buttons come back with the error.
    void ResumeFailed();

    CScanSession m_session;
    // The identity of the scanned disk or volume, and what a resume matched.
    CDeviceListState m_savedState{m_session};
};

#include "app/devicelistpage.h"

#include <QPainter>

#include <ctime>

#include "app/callback.h"
#include "app/filefoundpage.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/saveresultdlg.h"
#include "app/scanmodeselectpage.h"
#include "app/searchdlg.h"
#include "app/selectpartitionpage.h"
#include "app/workscope.h"
#include "device/database.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "recovery/resultfile.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/disklistctrl.h"
#include "tools/fileselectctrl/disklistctrlplus.h"
#include "ui/devicedisplayctrl.h"

namespace {

const QString kHintLostFile = QStringLiteral("Please select the partition you want to recover, and click scan.");
const QString kHintLostPartition = QStringLiteral("Please select the device you want to recover, and click scan.");
const QString kHintResultList =
    QStringLiteral("Please select the scan result you want to resume, and click resume. ");
const QString kHintResumeFailed =
    QStringLiteral("Please select the scan result you want to recover, and click scan. ");

}  // namespace

CDeviceListPage::CDeviceListPage(QWidget* parent) : CPagePlus(PAGE_DEVICE_LIST, parent) {
    m_font = QFont(QStringLiteral("Arial"));
    m_font.setPixelSize(16);
    m_font.setWeight(QFont::Medium);
    // The select-partition page lists found partitions it does not own.
    m_session.SetOnFree([] {
        Cpage* host = Cpage::GetExisting();
        if (host && host->m_selectPartitionPage) host->m_selectPartitionPage->ClearCandidates();
    });
    OnCreate();
}

CDeviceListPage::~CDeviceListPage() {
    m_session.SetOnFree(nullptr);
    m_session.FreeScanObjects();
    if (Cpage* host = Cpage::GetExisting()) host->m_deviceDisplay = nullptr;
}

void CDeviceListPage::OnCreate() {
    auto* display = new CDeviceDisplayCtrl(this);
    display->setObjectName(QString::number(IDC_DEVICE_DISPLAY));
    if (Cpage* host = Cpage::GetExisting()) host->m_deviceDisplay = display;
}

CDeviceDisplayCtrl* CDeviceListPage::Display() const {
    Cpage* host = Cpage::GetExisting();
    return host ? host->m_deviceDisplay : nullptr;
}

void CDeviceListPage::DrawPage(QPainter& dc) {
    if (CDataBase::GetInstance()->m_workState != WORK_STATE_READY) return;
    dc.setFont(m_font);
    dc.setPen(Qt::black);
    dc.drawText(QRect(10, 8, 490, 17), Qt::AlignLeft | Qt::AlignTop, m_hintText);
}

void CDeviceListPage::Layout() {
    const int w = width();
    const int h = height();
    if (m_searchPane) m_searchPane->setGeometry(0, 10, w, h);
    if (CDeviceDisplayCtrl* display = Display()) display->setGeometry(0, 30, w, std::max(0, h - 31));
    if (m_loadPane) m_loadPane->setGeometry(0, 10, w, h);
    update();
}

void CDeviceListPage::OnEnter() {
    switch (CDataBase::GetInstance()->m_scanMode) {
    case SCAN_MODE_LOST_FILE: m_hintText = kHintLostFile; break;
    case SCAN_MODE_LOST_PARTITION: m_hintText = kHintLostPartition; break;
    case SCAN_MODE_RESULT_LIST: m_hintText = kHintResultList; break;
    }
    if (CDeviceDisplayCtrl* display = Display()) display->show();
    update();
}

void CDeviceListPage::OnNext() {
    // A Scan that arrives while work runs (dispatched by a wait) is ignored.
    if (m_session.IsSearching() || CWorkScope::IsWorking()) return;
    CDataBase* db = CDataBase::GetInstance();
    m_session.m_isUnallocated = 0;
    CDeviceDisplayCtrl* display = Display();
    const int row = display ? display->GetSelectedIndex() : -1;
    if (row < 0) return;
    m_session.m_infoText.clear();
    // The check boxes and icon of the partition list (made once).
    if (Cpage* host = Cpage::GetExisting(); host && host->m_selectPartitionPage)
        host->m_selectPartitionPage->GetPartitionList()->GetList()->SetImageList(CDiskListCtrlPlus::kHeaderBitmap);
    m_session.ZeroCountsUnlessPaused();
    update();
    switch (db->m_scanMode) {
    case SCAN_MODE_LOST_PARTITION: ScanLostPartitions(row); break;
    case SCAN_MODE_LOST_FILE: ScanLostFiles(row); break;
    case SCAN_MODE_RESULT_LIST: ResumeScan(row); break;
    }
    if (m_searchPane) m_searchPane->hide();
    db->m_fullTreeBuild = 2;
}

void CDeviceListPage::OnBack() {
    Reset();
    Cpage::GetInstance()->SwitchToPage(PAGE_SCAN_MODE);
}

void CDeviceListPage::Reset() {
    CDataBase* db = CDataBase::GetInstance();
    // Rows and selections first, then the lists they came from; the records
    // themselves are the enumerator's.
    if (CDeviceDisplayCtrl* display = Display()) display->RemoveAll();
    db->m_selectedPartition = nullptr;
    db->m_selectedDevice = nullptr;
    db->m_currentDevice = nullptr;
    m_session.m_scanPartition = nullptr;
    db->m_partitions.clear();
    m_volumeSnapshot.clear();
    db->m_resumeBlock = 0;
    FreeScanObjects();
}

int CDeviceListPage::SaveState(IRSData* store, iCallback*) {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    Cpage* host = Cpage::GetExisting();
    return m_savedState.SaveState(store, CDataBase::GetInstance()->m_scanMode, host ? host->GetInfoText() : "", now);
}

int CDeviceListPage::LoadState(IRSData* store, iCallback*) {
    return m_savedState.LoadState(store, m_volumeSnapshot, m_diskSnapshot);
}

ScanTarget CDeviceListPage::GetScanTarget(int row) const {
    ScanTarget t;
    CDeviceDisplayCtrl* display = Display();
    if (!display) return t;
    const char* text = display->GetItemText(row);
    t.text = text ? text : "";
    t.isUnallocated = display->GetItemIsUnallocated(row);
    t.areaStart = display->GetItemStartSector(row);
    t.areaLength = display->GetItemSectorCount(row);
    t.fileSystemCode = display->GetItemFileSystem(row);
    // A partition row carries its volume record, every other row its disk's.
    void* device = display->GetItemDevice(row);
    if (CDataBase::GetInstance()->m_scanMode == SCAN_MODE_LOST_FILE && !t.isUnallocated) {
        t.partition = static_cast<PartitionStruct*>(device);
    } else {
        t.disk = static_cast<DeviceStruct*>(device);
    }
    return t;
}

int CDeviceListPage::StartSearch() {
    Cpage* host = Cpage::GetInstance();
    CDataBase* db = CDataBase::GetInstance();
    m_session.PrepareScan();
    if (!m_searchPane) {
        m_searchPane = new CSearchDlg(this);
        m_searchPane->hide();
    }
    m_searchPane->SetTotalSectors(m_session.GetScanSectorCount());
    if (CDeviceDisplayCtrl* display = Display()) display->hide();
    for (CButtonEx* button : {host->m_btnScan, host->m_btnBack, host->m_btnHome, host->m_btnRefresh}) button->hide();
    m_searchPane->ShowCategoryControls(1);
    m_searchPane->SetInfoText(host->GetInfoText());
    db->m_workState = WORK_STATE_SEARCHING;
    m_searchPane->setGeometry(0, 10, width(), height());
    host->update();
    m_searchPane->OnSize();
    m_searchPane->show();
    m_searchPane->update();
    return m_session.RunSearch(m_searchPane);
}

void CDeviceListPage::ShowListAgain() {
    if (m_searchPane) m_searchPane->hide();
    Cpage::GetInstance()->SwitchToPage(PAGE_DEVICE_LIST);
    CMessageBoxPlus(MSGBOX_ERROR, QStringLiteral("The scan could not be started. Please check the device and try again."))
        .exec();
}

bool CDeviceListPage::RunScan(const CWorkScope& work) {
    if (!StartSearch()) {
        if (!work.QuitRequested()) ShowListAgain();
        return false;
    }
    if (work.QuitRequested()) return false;
    // Pausing or stopping means nothing any more while the trees are built.
    m_searchPane->m_btnPause->hide();
    m_searchPane->m_btnStop->hide();
    return true;
}

void CDeviceListPage::ScanLostFiles(int row) {
    Cpage* host = Cpage::GetInstance();
    CDataBase* db = CDataBase::GetInstance();
    host->SetInfoText(m_session.ChooseLostFileTarget(GetScanTarget(row)));

    // A quit confirmed during the scan stops it; the window closes once the
    // scan has ended and this scope goes.
    CWorkScope work(WORK_STATE_SEARCHING, [this] {
        if (m_searchPane) m_searchPane->StopForQuit();
    });
    if (!RunScan(work)) return;
    CRootNode* root = BuildLostFileResult();
    if (work.QuitRequested()) {
        DeleteNodeTree(root);
        db->m_displayRoot = nullptr;
        return;
    }
    CFileFoundPage* found = host->m_fileFoundPage;
    found->SetPrevPage(this);
    found->SetRootNode(root);
    found->OnDataReady();
    host->SwitchToPage(PAGE_FILE_FOUND);
    db->m_workState = WORK_STATE_READY;
    if (const std::string text = m_session.TakeOutOfMemoryText(); !text.empty())
        CMessageBoxPlus(MSGBOX_ERROR, QString::fromStdString(text)).exec();
}

void CDeviceListPage::ScanLostPartitions(int row) {
    Cpage* host = Cpage::GetInstance();
    CDataBase* db = CDataBase::GetInstance();
    if (host->m_selectPartitionPage) host->m_selectPartitionPage->ClearCandidates();
    const ScanTarget target = GetScanTarget(row);
    m_session.ChooseLostPartitionTarget(target);
    host->SetInfoText(target.text);
    // The records stay with whoever owns them (the session or a paused
    // scan's controllers); the run lists them again.
    db->m_foundPartitions.clear();

    CWorkScope work(WORK_STATE_SEARCHING, [this] {
        if (m_searchPane) m_searchPane->StopForQuit();
    });
    if (!RunScan(work)) return;
    BuildLostPartitionList();
    if (work.QuitRequested()) return;
    host->m_selectPartitionPage->SetPrevPage(this);
    host->SwitchToPage(PAGE_SELECT_PARTITION);
    if (const std::string text = m_session.TakeOutOfMemoryText(); !text.empty())
        CMessageBoxPlus(MSGBOX_ERROR, QString::fromStdString(text)).exec();
}

void CDeviceListPage::ResumeScan(int row) {
    Cpage* host = Cpage::GetInstance();
    CDataBase* db = CDataBase::GetInstance();
    CDeviceDisplayCtrl* display = Display();
    if (!display) return;
    db->m_fullTreeBuild = 2;

    const char* storedPath = display->GetItemPath(row);
    const std::string path = storedPath ? storedPath : "";
    const char* storedText = display->GetItemText(row);
    const std::string text = storedText ? storedText : "";
    const size_t unallocated = text.find("Unallocated");
    db->m_resumeUnallocated = unallocated != std::string::npos && unallocated > 0 ? 1 : 0;
    db->m_partitionResultState = display->GetItemType(row);
    db->m_rootName = text;
    host->SetInfoText(text);

    // What an earlier result left goes before the pages are filled again.
    if (host->m_fileFoundPage->GetRoot()) host->m_fileFoundPage->Reset();
    m_session.PrepareResume();
    // The saved disk is looked for among the disks there now: one detached
    // and attached again since the list was made is found where it is.
    if (!host->m_scanModePage->ListDisksAgain()) return;
    // The load runs on a worker: it looks only at these copies.
    m_volumeSnapshot = db->m_partitions;
    m_diskSnapshot.clear();
    for (DeviceStruct& disk : host->m_disks) m_diskSnapshot.push_back(&disk);

    if (!m_loadPane) m_loadPane = new CSaveResultDlg(this);
    m_loadPane->setGeometry(0, 10, width(), height());
    m_loadPane->BeginProgress(QString(), 100);
    m_loadPane->show();
    m_loadPane->raise();
    for (CButtonEx* button : {host->m_btnResume, host->m_btnBack, host->m_btnDelete}) button->hide();
    display->hide();

    ISavedPage* loaded = nullptr;
    {
        // The host's buttons stay disabled while the pages are filled; a
        // quit waits for the load.
        CWorkScope work(WORK_STATE_RESUMING);
        host->update();
        CCallback callback(m_loadPane);
        loaded = LoadResultFile(this, path.c_str(), &callback, host->SavedPages());
        if (work.QuitRequested()) return;
    }
    m_loadPane->hide();
    db->m_workState = WORK_STATE_READY;
    auto* page = dynamic_cast<CPagePlus*>(loaded);
    if (!page) {
        ResumeFailed();
        return;
    }
    page->OnDataReady();
    page->ShowPage();
}

void CDeviceListPage::ResumeFailed() {
    Cpage* host = Cpage::GetInstance();
    // Whatever the pages read before the failure goes.
    host->m_fileFoundPage->Reset();
    host->m_selectPartitionPage->Reset();
    FreeScanObjects();
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = nullptr;
    db->m_selectedDevice = nullptr;
    db->m_selectedPartition = nullptr;
    m_session.m_scanPartition = nullptr;

    if (CDeviceDisplayCtrl* display = Display()) display->show();
    for (CButtonEx* button : {host->m_btnResume, host->m_btnBack, host->m_btnDelete}) button->show();
    m_hintText = kHintResumeFailed;
    update();
    host->update();
    CMessageBoxPlus(MSGBOX_ERROR, QString::fromUtf8(kResumeError)).exec();
}

CRootNode* CDeviceListPage::BuildLostFileResult() {
    return m_session.BuildLostFileResult(m_searchPane, Cpage::GetInstance()->GetInfoText());
}

void CDeviceListPage::BuildLostPartitionList() {
    m_session.BuildLostPartitionList(m_searchPane);
    if (Cpage* host = Cpage::GetExisting(); host && host->m_selectPartitionPage)
        host->m_selectPartitionPage->SetCandidates(m_session.GetLostPartitionList());
}

bool CDeviceListPage::IsDuplicatePartition(const CSearchedPartitionInfo* candidate) {
    return CScanSession::IsDuplicatePartition(candidate, CDataBase::GetInstance()->m_foundPartitions);
}

void CDeviceListPage::CountFiles(CNode* node) { m_session.CountFiles(node); }

std::unique_ptr<CSearchedPartitionInfo> CDeviceListPage::NewSearchedPartition(int type, std::string_view name) {
    return CScanSession::NewSearchedPartition(type, name);
}

void CDeviceListPage::FreeScanObjects() { m_session.FreeScanObjects(); }

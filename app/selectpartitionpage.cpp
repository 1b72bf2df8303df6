#include "app/selectpartitionpage.h"

#include <QPainter>

#include <algorithm>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/searchdlg.h"
#include "app/workscope.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "recovery/backgroundsave.h"
#include "session/scansession.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/disklistctrl.h"
#include "tools/fileselectctrl/disklistctrlplus.h"

namespace {

const QColor kLineColour(171, 183, 211);
constexpr int kStripHeight = 30;
// The bar stays full this long before the result page replaces it.
constexpr int kFullBarMs = 100;

}  // namespace

const QString CSelectPartitionPage::kHint = QStringLiteral(
    "The following partitions are found during lost partition recovery, please select the partition you want to "
    "recover: ");
const QString CSelectPartitionPage::kNothingTicked = QStringLiteral("Please select a partition first.");
const QString CSelectPartitionPage::kNoFilesFound = QStringLiteral("Sorry, no files were found.");
const QString CSelectPartitionPage::kWaitForSave = QStringLiteral("Please wait for manage files.");
const QString CSelectPartitionPage::kBackQuestion =
    QStringLiteral("Are you sure you want to go back to the previous page? The file you found will be lost.");

CSelectPartitionPage::CSelectPartitionPage(QWidget* parent) : CPagePlus(PAGE_SELECT_PARTITION, parent) {
    m_font = QFont(QStringLiteral("Arial"));
    m_font.setPixelSize(16);
    m_font.setWeight(QFont::Medium);
    OnCreate();
    // The scan's objects are the device-list page's session, made before this page.
    m_savedState = std::make_unique<CSelectPartitionState>(Cpage::GetInstance()->m_deviceListPage->Session());
}

// The pane and the list are children and go with the page; the records
// are the session's.
CSelectPartitionPage::~CSelectPartitionPage() = default;

void CSelectPartitionPage::OnCreate() {
    m_partitionList = new CDiskListCtrl(this);
    m_partitionList->setObjectName(QString::number(IDC_PARTITION_LIST));
    m_partitionList->setGeometry(QRect());
    m_partitionList->Reset();
}

CScanSession* CSelectPartitionPage::Session() {
    Cpage* host = Cpage::GetExisting();
    return host && host->m_deviceListPage ? &host->m_deviceListPage->Session() : nullptr;
}

CSearchDlg* CSelectPartitionPage::SearchPane() {
    if (!m_searchPane) {
        m_searchPane = new CSearchDlg(this);
        m_searchPane->hide();
    }
    return m_searchPane;
}

void CSelectPartitionPage::DrawPage(QPainter& dc) {
    const CDataBase* db = CDataBase::GetInstance();
    if (db->m_workState == WORK_STATE_READY) {
        dc.setPen(kLineColour);
        dc.drawLine(0, kStripHeight, width() - 1, kStripHeight);
    }
    dc.setFont(m_font);
    dc.setPen(Qt::black);
    const int y = db->m_scanPaused ? 38 : 8;
    // The whole width: the hint is longer than 690 pixels in our font.
    dc.drawText(QRect(10, y, std::max(690, width() - 20), 17), Qt::AlignLeft | Qt::AlignTop, m_hintText);
}

void CSelectPartitionPage::Layout() {
    const CDataBase* db = CDataBase::GetInstance();
    const int w = width();
    const int h = height();
    switch (db->m_workState) {
    case WORK_STATE_READY:
        if (!db->m_scanPaused) {
            if (m_searchPane) m_searchPane->hide();
            m_partitionList->setGeometry(0, 30, w, std::max(0, h - 31));
            m_partitionList->update();
        } else if (m_searchPane) {
            m_partitionList->setGeometry(0, 60, w, std::max(0, h - 61));
            m_searchPane->setGeometry(0, 0, w, kStripHeight);
            m_searchPane->update();
        }
        break;
    case WORK_STATE_LOADING:
        if (m_searchPane) {
            m_searchPane->setGeometry(0, 40, w, h);
            m_searchPane->update();
        }
        break;
    default: break;
    }
}

void CSelectPartitionPage::OnEnter() {
    CDataBase* db = CDataBase::GetInstance();
    db->m_workState = WORK_STATE_READY;
    m_hintText = kHint;
    if (Cpage* host = Cpage::GetExisting()) {
        for (CButtonEx* button : {host->m_btnSupport, host->m_btnHome, host->m_btnScan, host->m_btnBack})
            button->show();
    }
    m_partitionList->show();
    for (CSearchedPartitionInfo* p : m_partitionList->GetList()->GetModel()->GetRows()) p->m_checkState = 0;
    m_partitionList->GetList()->viewport()->update();

    if (db->m_scanPaused) {
        // The strip of the paused scan; its Continue goes on with the scan.
        CSearchDlg* pane = SearchPane();
        pane->ShowCategoryControls(0);
        pane->SetRange(0, db->m_progressMax);
        pane->SetProgress(db->m_resumeBlock, 1);
        pane->SetTotalSectors(db->m_scanSectorCount);
        pane->setGeometry(0, 0, width(), kStripHeight);
        pane->OnSize();
        pane->show();
    }
    // A fresh lost-partition result is saved in the background; whatever
    // frees the scan's objects stops the save first.
    if (db->m_startBackgroundSave) SaveResultFileAsync(this);
    Layout();
    update();
    if (Cpage* host = Cpage::GetExisting()) host->update();
}

void CSelectPartitionPage::OnNext() {
    if (CWorkScope::IsWorking()) return;
    CDataBase* db = CDataBase::GetInstance();
    db->m_fullTreeBuild = 2;
    const std::vector<CSearchedPartitionInfo*> rows = m_partitionList->GetList()->GetModel()->GetRows();
    if (std::none_of(rows.begin(), rows.end(), [](const CSearchedPartitionInfo* p) { return p->m_checkState == 2; })) {
        CMessageBoxPlus(MSGBOX_INFO, kNothingTicked).exec();
        return;
    }
    CScanSession* session = Session();
    Cpage* host = Cpage::GetExisting();
    if (!session || !host) return;

    for (CButtonEx* button : {host->m_btnScan, host->m_btnBack, host->m_btnHome}) button->hide();
    m_partitionList->hide();
    CSearchDlg* pane = SearchPane();
    for (CButtonEx* button : {pane->m_btnStop, pane->m_btnPause, pane->m_btnContinue}) button->hide();
    {
        // Tree builds cannot be stopped; a quit waits for the one running.
        CWorkScope work(WORK_STATE_LOADING);
        pane->SetProgress(0, 0);
        pane->ShowCategoryControls(0);
        pane->OnSize();
        pane->setGeometry(0, 60, width(), height());
        pane->show();
        host->update();
        pane->update();
        m_hintText.clear();
        update();

        m_resultRoot = session->BuildSelectedPartitions(rows, pane, host->GetInfoText());
        if (!work.QuitRequested()) WaitWithEvents(kFullBarMs, false);
        if (work.QuitRequested()) {
            // The window closes: the result is not shown.
            DeleteNodeTree(m_resultRoot);
            m_resultRoot = nullptr;
            return;
        }
    }
    for (CButtonEx* button : {host->m_btnScan, host->m_btnBack, host->m_btnHome}) button->show();
    db->m_workState = WORK_STATE_READY;

    // A partition whose build ran out of memory is named, not taken for one without files.
    const std::string outOfMemory = session->TakeOutOfMemoryText();
    if (m_resultRoot) {
        CFileFoundPage* found = host->m_fileFoundPage;
        found->SetPrevPage(this);
        found->SetRootNode(m_resultRoot);
        // The file-found page owns it from here.
        m_resultRoot = nullptr;
        found->OnDataReady();
        host->SwitchToPage(PAGE_FILE_FOUND);
        if (!outOfMemory.empty()) CMessageBoxPlus(MSGBOX_ERROR, QString::fromStdString(outOfMemory)).exec();
        return;
    }
    if (outOfMemory.empty())
        CMessageBoxPlus(MSGBOX_INFO, kNoFilesFound).exec();
    else
        CMessageBoxPlus(MSGBOX_ERROR, QString::fromStdString(outOfMemory)).exec();
    OnEnter();
}

void CSelectPartitionPage::OnBack() {
    CDataBase* db = CDataBase::GetInstance();
    if (db->m_backgroundSaveStarted == 0) {
        CMessageBoxPlus(MSGBOX_INFO, kWaitForSave).exec();
        return;
    }
    if (CMessageBoxPlus(MSGBOX_QUESTION, kBackQuestion).exec() != MSGBOX_RESULT_YES) return;
    // The background save reads the controllers, the offered partitions and
    // the carved files: it is joined here, before any of them is freed.
    Reset();
    if (Cpage* host = Cpage::GetExisting()) host->SwitchToPage(PAGE_DEVICE_LIST);
    db->m_scanPaused = 0;
    db->m_progressMax = 0;
}

void CSelectPartitionPage::OnDataReady() { SetCandidates(m_savedState->m_loadedRows); }

void CSelectPartitionPage::Reset() {
    // The rows point at the records: they go first.
    ClearCandidates();
    m_savedState->Reset();
    if (m_searchPane) m_searchPane->hide();
    if (CScanSession* session = Session()) session->FreeScanObjects();
    CDataBase::GetInstance()->m_resumeBlock = 0;
}

int CSelectPartitionPage::SaveState(IRSData* store, iCallback*) {
    CScanSession* session = Session();
    if (!session) return 0;
    return m_savedState->SaveState(store, session->GetLostPartitionList());
}

int CSelectPartitionPage::LoadState(IRSData* store, iCallback* progress) {
    return m_savedState->LoadState(store, progress);
}

void CSelectPartitionPage::ShowPage() { Cpage::GetInstance()->SwitchToPage(PAGE_SELECT_PARTITION); }

void CSelectPartitionPage::AttachControllers() {
    if (CScanSession* session = Session()) session->AttachControllers();
}

void CSelectPartitionPage::SetCandidates(const std::vector<CSearchedPartitionInfo*>& partitions) {
    ClearCandidates();
    for (CSearchedPartitionInfo* p : partitions) {
        m_partitionList->GetList()->AddRow(p);
        m_shownPartitions.push_back(p);
    }
}

void CSelectPartitionPage::ClearCandidates() {
    m_partitionList->Reset();
    m_shownPartitions.clear();
}

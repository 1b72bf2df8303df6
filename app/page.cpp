#include "app/page.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/messageboxplus.h"
#include "app/scanmodeselectpage.h"
#include "app/searchingdevicedlg.h"
#include "app/selectpartitionpage.h"
#include "recovery/backgroundsave.h"
#include "recovery/rsdata.h"
#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/shellfileinfo.h"
#include "ui/devicedisplayctrl.h"

#ifndef RESCUE_SUPPORT_URL
#define RESCUE_SUPPORT_URL ""
#endif

namespace {

Cpage* g_instance = nullptr;

const QColor kTopBand(245, 245, 245);
const QColor kBottomBand(232, 235, 238);
const QColor kBandLine(171, 183, 211);

// The title pictures of the scan modes, by ScanMode.
constexpr int kTitleIds[3] = {245, 246, 247};
constexpr int kLogoId = 278;

bool IsBusy(WorkState state) {
    return state == WORK_STATE_LOADING || state == WORK_STATE_SEARCHING || state == WORK_STATE_RESUMING ||
           state == WORK_STATE_RECOVERING;
}

}  // namespace

int PageChildId(PageType type) {
    switch (type) {
    case PAGE_SCAN_MODE: return IDC_PAGE_SCAN_MODE;
    case PAGE_DEVICE_LIST: return IDC_PAGE_DEVICE_LIST;
    case PAGE_SELECT_PARTITION: return IDC_PAGE_SELECT_PARTITION;
    case PAGE_FILE_FOUND: return IDC_PAGE_FILE_FOUND;
    }
    return 0;
}

std::vector<HomeStep> PlanHomeSteps(PageType current, ScanMode mode, int partitionResultState) {
    const std::vector<HomeStep> selectPartitionSteps = {HOME_RESET_SELECT_PARTITION, HOME_CLEAR_CANDIDATES,
                                                        HOME_DELETE_SEARCH_MACHINE, HOME_RESET_DEVICE_LIST};
    switch (current) {
    case PAGE_FILE_FOUND: {
        // A resumed scan used the same pages as the scan it resumes.
        ScanMode kind = mode;
        if (mode == SCAN_MODE_RESULT_LIST)
            kind = partitionResultState == 1 ? SCAN_MODE_LOST_PARTITION : SCAN_MODE_LOST_FILE;
        std::vector<HomeStep> steps = {HOME_RESET_FILE_FOUND};
        if (kind == SCAN_MODE_LOST_PARTITION) {
            steps.insert(steps.end(), selectPartitionSteps.begin(), selectPartitionSteps.end());
        } else {
            steps.push_back(HOME_RESET_DEVICE_LIST);
        }
        return steps;
    }
    case PAGE_SELECT_PARTITION: return selectPartitionSteps;
    case PAGE_DEVICE_LIST: return {HOME_RESET_DEVICE_LIST};
    case PAGE_SCAN_MODE: break;
    }
    return {};
}

Cpage* Cpage::GetInstance() {
    if (!g_instance) new Cpage;
    return g_instance;
}

Cpage* Cpage::GetExisting() { return g_instance; }

Cpage::Cpage() {
    // The pages may ask for the host while they are made.
    g_instance = this;
    setObjectName(QString::number(IDC_PAGE_HOST));
    OnCreate();
    SetPageInfoSource(this);
    SetShownPageSource(this);
}

Cpage::~Cpage() {
    // Quitting: the save reads what the pages are about to free.
    CBackgroundSave::GetInstance().Stop();
    // The pages go first, while they can still reach the host and its
    // other pages; they free what the last scan left. The scan-mode page
    // goes last: its enumerator owns the devices the others read.
    for (int t = kPageCount - 1; t >= 0; --t) {
        CPagePlus* page = m_pages[t];
        m_pages[t] = nullptr;
        if (page == m_scanModePage) m_scanModePage = nullptr;
        if (page == m_deviceListPage) m_deviceListPage = nullptr;
        if (page == m_fileFoundPage) m_fileFoundPage = nullptr;
        if (page == m_selectPartitionPage) m_selectPartitionPage = nullptr;
        delete page;
    }
    SetPageInfoSource(nullptr);
    if (GetShownPageSource() == this) SetShownPageSource(nullptr);
    if (g_instance == this) g_instance = nullptr;
}

CButtonEx* Cpage::MakeButton(int id, int normal, int hover) {
    auto* button = new CButtonEx(normal, hover, normal, 0, this);
    button->setObjectName(QString::number(id));
    button->installEventFilter(this);
    return button;
}

void Cpage::OnCreate() {
    m_systemImages = CUseShGetFileInfo().GetSystemImageList(1);

    m_btnScan = MakeButton(IDC_SCAN, 132, 133);
    m_btnBack = MakeButton(IDC_BACK, 131, 130);
    m_btnDelete = MakeButton(IDC_DELETE_RECORD, 177, 176);
    m_btnHome = MakeButton(IDC_HOME, 195, 192);
    m_btnSupport = MakeButton(IDC_SUPPORT, 197, 193);
    m_btnRecover = MakeButton(IDC_SCAN, 254, 256);
    m_btnRefresh = MakeButton(IDC_REFRESH, 198, 199);
    m_btnResume = MakeButton(IDC_RESUME, 290, 291);
    connect(m_btnScan, &QAbstractButton::clicked, this, &Cpage::OnNextCommand);
    connect(m_btnRecover, &QAbstractButton::clicked, this, &Cpage::OnNextCommand);
    connect(m_btnResume, &QAbstractButton::clicked, this, &Cpage::OnNextCommand);
    connect(m_btnBack, &QAbstractButton::clicked, this, &Cpage::OnBackCommand);
    connect(m_btnHome, &QAbstractButton::clicked, this, &Cpage::OnHome);
    connect(m_btnSupport, &QAbstractButton::clicked, this, &Cpage::OnSupport);
    connect(m_btnRefresh, &QAbstractButton::clicked, this, &Cpage::OnRefresh);
    connect(m_btnDelete, &QAbstractButton::clicked, this, &Cpage::OnDeleteRecord);

    m_scanModePage = new CScanModeSelectPage(this);
    m_deviceListPage = new CDeviceListPage(this);
    m_fileFoundPage = new CFileFoundPage(this);
    m_selectPartitionPage = new CSelectPartitionPage(this);
    m_pages[PAGE_SCAN_MODE] = m_scanModePage;
    m_pages[PAGE_DEVICE_LIST] = m_deviceListPage;
    m_pages[PAGE_SELECT_PARTITION] = m_selectPartitionPage;
    m_pages[PAGE_FILE_FOUND] = m_fileFoundPage;
    // Only the page shown is on screen.
    for (CPagePlus* page : m_pages) page->hide();
    m_scanModePage->OnEnter();

    m_searchingStrip = new CSearchingDeviceDlg(this);
    m_searchingStrip->hide();

    for (int i = 0; i < 3; ++i) m_titles[i] = CResourceImages::Bitmap(kTitleIds[i]);
    m_logo = CResourceImages::Bitmap(kLogoId);

    SwitchToPage(PAGE_SCAN_MODE);
}

void Cpage::SwitchToPage(PageType t) {
    if (t < 0 || t >= kPageCount) return;
    m_previousPage = m_currentPage;
    m_currentPage = t;

    for (CButtonEx* button : {m_btnScan, m_btnBack, m_btnRefresh, m_btnRecover, m_btnHome, m_btnSupport,
                              m_btnDelete, m_btnResume})
        button->hide();
    if (t == PAGE_DEVICE_LIST) {
        if (CDataBase::GetInstance()->m_scanMode == SCAN_MODE_RESULT_LIST) {
            m_btnDelete->show();
            m_btnResume->show();
        } else {
            m_btnRefresh->show();
            m_btnScan->show();
        }
        m_btnBack->show();
        m_btnHome->show();
        m_btnSupport->show();
    } else if (t == PAGE_FILE_FOUND) {
        m_btnRecover->show();
        m_btnBack->show();
        m_btnHome->show();
        m_btnSupport->show();
    }

    m_pages[t]->OnEnter();
    OnSize();
    if (m_previousPage != t) {
        // The focus goes to the page shown, not to whatever Qt finds next
        // when it leaves a hidden widget.
        QWidget* focus = window()->focusWidget();
        if (focus && m_pages[m_previousPage]->isAncestorOf(focus)) m_pages[t]->setFocus(Qt::OtherFocusReason);
        m_pages[m_previousPage]->hide();
    }
    KeepFocusOnPage();
}

void Cpage::KeepFocusOnPage() {
    // A host not yet on screen gets no keys.
    if (!isVisible()) return;
    QWidget* focus = window()->focusWidget();
    if (focus && focus->isVisibleTo(window()) && focus->isEnabled()) return;
    m_pages[m_currentPage]->setFocus(Qt::OtherFocusReason);
}

bool Cpage::eventFilter(QObject* watched, QEvent* event) {
    // A hide is seen while the button still holds the focus, before Qt
    // passes it on to the next widget that takes Tab, or leaves it there.
    if ((event->type() == QEvent::Hide || event->type() == QEvent::EnabledChange) && qobject_cast<CButtonEx*>(watched))
        KeepFocusOnPage();
    return QWidget::eventFilter(watched, event);
}

void Cpage::OnSize() {
    const int r = width();
    const int b = height();
    m_btnBack->SizeToBitmap(r - 288, b - 40);
    m_btnScan->SizeToBitmap(r - 144, b - 40);
    m_btnResume->SizeToBitmap(r - 144, b - 40);
    m_btnRecover->SizeToBitmap(r - 144, b - 40);
    m_btnDelete->SizeToBitmap(30, b - 40);
    m_btnRefresh->SizeToBitmap(30, b - 40);
    m_btnHome->SizeToBitmap(r - 288, 16);
    m_btnSupport->SizeToBitmap(r - 144, 16);

    CPagePlus* page = m_pages[m_currentPage];
    page->setGeometry(0, 60, r, std::max(0, b - 120));
    page->show();
    m_searchingStrip->setGeometry(0, b - 30, r, 30);
    update();
    page->update();
}

void Cpage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void Cpage::paintEvent(QPaintEvent*) {
    QPainter dc(this);
    OnEraseBkgnd(dc);
    OnPaint(dc);
}

void Cpage::OnEraseBkgnd(QPainter& dc) {
    CDataBase* db = CDataBase::GetInstance();
    const int r = width();
    const int b = height();
    const bool first = m_currentPage == PAGE_SCAN_MODE;
    dc.fillRect(QRect(0, 0, r, 60), first ? QColor(Qt::white) : kTopBand);
    dc.fillRect(QRect(0, b - 60, r, 60), first || IsBusy(db->m_workState) ? QColor(Qt::white) : kBottomBand);

    if (m_currentPage == PAGE_FILE_FOUND && !db->m_recovering) {
        dc.setFont(m_fileFoundPage->font());
        dc.setPen(Qt::black);
        dc.drawText(QRect(10, b - 60, 490, 20), Qt::AlignLeft | Qt::AlignVCenter, m_fileFoundPage->m_statusText);
    }

    if (first) {
        DrawTransparentBitmap(dc, m_logo, 10, 10, Qt::white);
    } else {
        const int mode = db->m_scanMode;
        if (mode >= 0 && mode < 3) DrawTransparentBitmap(dc, m_titles[mode], 20, 10, Qt::white);
    }
}

void Cpage::OnPaint(QPainter& dc) {
    dc.setPen(m_currentPage == PAGE_SCAN_MODE ? QColor(Qt::white) : kBandLine);
    dc.drawLine(0, 59, width() - 1, 59);
}

std::string Cpage::GetInfoText() const {
    std::lock_guard<std::mutex> lock(m_infoLock);
    return m_infoText;
}

void Cpage::SetInfoText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_infoLock);
    m_infoText = text;
}

void Cpage::EnableNavigation(bool enable) {
    const std::initializer_list<CButtonEx*> buttons = {m_btnScan,   m_btnBack,   m_btnRefresh, m_btnRecover,
                                                       m_btnHome,   m_btnDelete, m_btnResume};
    // Before they go grey: Qt would hand a disabled button's focus to the
    // next list or tree, where Space ticks.
    if (!enable && std::find(buttons.begin(), buttons.end(), window()->focusWidget()) != buttons.end())
        m_pages[m_currentPage]->setFocus(Qt::OtherFocusReason);
    for (CButtonEx* button : buttons) button->setEnabled(enable);
    update();
}

void Cpage::OnNextCommand() { m_pages[m_currentPage]->OnNext(); }

void Cpage::OnBackCommand() { m_pages[m_currentPage]->OnBack(); }

void Cpage::OnHome() {
    CMessageBoxPlus box(MSGBOX_QUESTION, QStringLiteral("Are you sure you want to return to the homepage?"));
    if (box.exec() != MSGBOX_RESULT_YES) return;
    CDataBase* db = CDataBase::GetInstance();
    StopBackgroundSave();
    db->m_returningHome = 1;
    for (HomeStep step : PlanHomeSteps(m_currentPage, db->m_scanMode, db->m_partitionResultState)) {
        switch (step) {
        case HOME_RESET_FILE_FOUND: m_fileFoundPage->Reset(); break;
        case HOME_RESET_SELECT_PARTITION: m_selectPartitionPage->Reset(); break;
        case HOME_CLEAR_CANDIDATES: m_selectPartitionPage->ClearCandidates(); break;
        case HOME_DELETE_SEARCH_MACHINE: m_deviceListPage->FreeScanObjects(); break;
        case HOME_RESET_DEVICE_LIST: m_deviceListPage->Reset(); break;
        }
    }
    db->m_progressMax = 0;
    db->m_scanPaused = 0;
    SwitchToPage(PAGE_SCAN_MODE);
}

QString Cpage::SupportAddress() { return QStringLiteral(RESCUE_SUPPORT_URL); }

void Cpage::OnSupport() { QDesktopServices::openUrl(QUrl(SupportAddress())); }

void Cpage::OnRefresh() {
    m_btnRefresh->hide();
    m_btnScan->hide();
    m_btnBack->hide();
    m_scanModePage->RefreshList();
    m_btnRefresh->show();
    m_btnScan->show();
    m_btnBack->show();
    m_btnHome->show();
}

void Cpage::ContinueSearch() {
    CDataBase* db = CDataBase::GetInstance();
    // The scan goes on with the objects the save reads.
    StopBackgroundSave();
    if (m_currentPage == PAGE_FILE_FOUND) m_fileFoundPage->Reset();
    m_btnBack->hide();
    m_btnScan->hide();
    db->m_foundPartitions.clear();
    SwitchToPage(PAGE_DEVICE_LIST);
    // A stop of the earlier run must not end this one at its first block.
    db->m_scanStopped = 0;
    m_deviceListPage->OnNext();
}

void Cpage::StopBackgroundSave() {
    CBackgroundSave& save = CBackgroundSave::GetInstance();
    if (!save.IsRunning()) {
        save.Stop();  // joins a thread that has ended
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    save.Stop();
    QApplication::restoreOverrideCursor();
}

SavedPageSet Cpage::SavedPages() const {
    SavedPageSet set{};
    for (int t = 0; t < kPageCount; ++t) set[t] = m_pages[t];
    return set;
}

bool Cpage::IsSavedScanPath(const std::string& path) {
    const std::string folder = GetSavedScanFolder();
    if (folder.empty()) return false;
    const std::filesystem::path p(path);
    if ((std::filesystem::path(folder) / "").lexically_normal() != (p.parent_path() / "").lexically_normal())
        return false;
    const std::string name = p.filename().string();
    int n = -1;
    int used = 0;
    if (std::sscanf(name.c_str(), "ts%d.rs%n", &n, &used) != 1 || n < 0 || used != static_cast<int>(name.size()))
        return false;
    return name == "ts" + std::to_string(n) + ".rs";
}

void Cpage::OnDeleteRecord() {
    const int row = m_deviceDisplay ? m_deviceDisplay->GetSelectedIndex() : -1;
    if (row < 0) {
        CMessageBoxPlus(MSGBOX_INFO, QStringLiteral("Please select one item first and then click Delete."), this)
            .exec();
        return;
    }
    CMessageBoxPlus question(MSGBOX_QUESTION, QStringLiteral("Are you sure you want to delete this record?"), this);
    if (question.exec() != MSGBOX_RESULT_YES) return;
    const char* stored = m_deviceDisplay->GetItemPath(row);
    const std::string path = stored ? stored : "";
    m_deviceDisplay->DeleteItem(row);
    // Only a saved scan the list found goes; the row goes in any case.
    std::error_code error;
    if (IsSavedScanPath(path) && std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
    update();
}

#include "app/searchdlg.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/workscope.h"
#include "device/database.h"
#include "filesystem/viewcallbacks.h"
#include "tools/api/workerwait.h"
#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/updatethrottle.h"

namespace {

const QColor kBarColour(16, 155, 213);
const QColor kLineColour(191, 191, 191);
const QColor kInfoColour(46, 105, 175);

// The categories in the order of their controls: picture and count ids,
// bitmap, and where the picture goes.
struct Category {
    int pictureId;
    int countId;
    int bitmap;
    int x, y;
};
constexpr Category kCategories[6] = {
    {1012, 1013, 241, 180, 284},  // Picture
    {1014, 1015, 242, 180, 368},  // Multimedia
    {1016, 1017, 243, 500, 200},  // Archive
    {1018, 1019, 239, 500, 284},  // Document
    {1020, 1021, 238, 180, 200},  // All Files
    {1058, 1059, 307, 500, 368},  // Email
};
constexpr int kEmail = 5;

bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

QLabel* MakeLabel(QWidget* parent, int id) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

SearchScale ComputeSearchScale(uint64_t span) {
    uint64_t scale = 1;
    while (span / scale > 1000) scale *= 10;
    return {scale, span / scale};
}

QString FormatRemainingTime(uint32_t remainingMs) {
    QString text = QStringLiteral("Remaining time: ");
    const uint32_t h = remainingMs / 3600000;
    const uint32_t m = remainingMs / 60000 % 60;
    if (remainingMs == 0) {
        text += QStringLiteral(" calculating...");
    } else if (h > 0) {
        text += QStringLiteral("more than ") + QString::number(h) + (h == 1 ? QStringLiteral(" hour") : QStringLiteral(" hours"));
    } else if (m > 0) {
        text += QStringLiteral("about  ") + QString::number(m) + QStringLiteral("  minutes");
    } else {
        text += QStringLiteral("  less than 1 minute");
    }
    return text;
}

QString FormatScannedText(uint64_t position, uint64_t totalSectors, const QString& totalText) {
    uint64_t shown = 0;
    if (position != 0) {
        // Positions count blocks of 1000 sectors.
        shown = position > UINT64_MAX / 999 ? totalSectors : std::min(position * 999, totalSectors);
    }
    return QString::number(shown) + QStringLiteral(" / ") + totalText;
}

int ComputePercent(uint64_t position, uint64_t progressMax) {
    if (progressMax == 0) return 0;
    const float p = static_cast<float>(position) / static_cast<float>(progressMax) * 100.0f;
    if (!(p < 100.0f)) return 100;
    return static_cast<int>(p);
}

CUpdateThrottle& CSearchDlg::GetUpdateThrottle() {
    static CUpdateThrottle throttle(kUpdateIntervalMs);
    return throttle;
}

CSearchDlg::CSearchDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(IDD_SEARCH));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("1000"));
    m_totalCtrl = MakeLabel(this, 1001);
    m_totalCtrl->hide();
    m_scannedCtrl = MakeLabel(this, 1002);
    m_infoCtrl = MakeLabel(this, 1022);
    m_percentCtrl = MakeLabel(this, 1023);
    m_remainingCtrl = MakeLabel(this, 1026);
    for (int i = 0; i < 6; ++i) {
        m_pictures[i] = MakeLabel(this, kCategories[i].pictureId);
        m_counts[i] = MakeLabel(this, kCategories[i].countId);
    }
    OnInitDialog();
}

CSearchDlg::~CSearchDlg() = default;

void CSearchDlg::OnInitDialog() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    for (int i = 0; i < 6; ++i) m_pictures[i]->setPixmap(CResourceImages::Bitmap(kCategories[i].bitmap));
    SetProgressBarColours(m_bar, kBarColour, Qt::white);

    m_btnContinue = new CButtonEx(214, 215, 214, 215, this);
    m_btnPause = new CButtonEx(212, 213, 212, 213, this);
    m_btnStop = new CButtonEx(200, 201, 200, 201, this);
    m_btnContinue->setObjectName(QString::number(IDC_SEARCH_CONTINUE));
    m_btnPause->setObjectName(QString::number(IDC_SEARCH_PAUSE));
    m_btnStop->setObjectName(QString::number(IDC_SEARCH_STOP));
    // Not on screen until a layout places them.
    for (CButtonEx* button : {m_btnContinue, m_btnPause, m_btnStop}) button->setGeometry(QRect());
    m_btnContinue->hide();
    connect(m_btnContinue, &QAbstractButton::clicked, this, &CSearchDlg::OnContinue);
    connect(m_btnPause, &QAbstractButton::clicked, this, &CSearchDlg::OnPause);
    connect(m_btnStop, &QAbstractButton::clicked, this, &CSearchDlg::OnCancel);

    QFont normal(QStringLiteral("Arial"));
    normal.setPixelSize(16);
    QFont bold = normal;
    bold.setBold(true);
    bold.setStyleStrategy(QFont::PreferAntialias);
    for (QLabel* label : {m_totalCtrl, m_scannedCtrl, m_remainingCtrl, m_percentCtrl}) label->setFont(normal);
    for (int i = 0; i < 6; ++i)
        if (i != kEmail) m_counts[i]->setFont(normal);
    m_infoCtrl->setFont(bold);
    QPalette infoPalette = m_infoCtrl->palette();
    infoPalette.setColor(QPalette::WindowText, kInfoColour);
    m_infoCtrl->setPalette(infoPalette);

    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_infoText = QString::fromStdString(GetPageInfoText());
    }
    UpdateTexts();
}

void CSearchDlg::SetProgress(uint64_t position, int force) {
    m_position = position;
    if (!m_estimateStarted.exchange(1)) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_estimator.Restart();
    }
    if (!GetUpdateThrottle().Accept(force != 0)) return;

    const uint64_t scale = m_scale;
    const int percent = ComputePercent(position, CDataBase::GetInstance()->m_progressMax);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_estimator.Update(static_cast<int32_t>(position / scale));
        m_remainingText = percent == 100 ? QString() : FormatRemainingTime(m_estimator.GetRemainingMs());
        m_scannedText = FormatScannedText(position, m_totalSectors, m_totalText);
        m_percentText = QString::number(percent) + QLatin1Char('%');
    }
    m_barPos = static_cast<int>(std::min<uint64_t>(position / scale, INT32_MAX));
    PostUpdate();
}

void CSearchDlg::SetRange(uint64_t low, uint64_t high) {
    m_stopped = 0;
    m_paused = 0;
    const SearchScale s = ComputeSearchScale(high - low);
    m_scale = s.scale;
    m_barMax = s.barMax;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_estimator.Init(static_cast<uint32_t>(s.barMax));
    }
    PostUpdate();
}

bool CSearchDlg::IsStopped() { return m_stopped != 0; }

int CSearchDlg::PumpMessages() {
    if (OnGuiThread()) PumpPendingMessages();
    return 0;
}

void CSearchDlg::SetInfoText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_infoText = QString::fromStdString(text);
    }
    PostUpdate();
}

bool CSearchDlg::IsPaused() { return m_paused != 0; }

void CSearchDlg::SetPaused(bool paused) { m_paused = paused ? 1 : 0; }

void CSearchDlg::GetStatistics(CSearchStatistics* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(m_lock);
    *out = m_statistics;
}

void CSearchDlg::SetStatistics(const CSearchStatistics& statistics) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_statistics = statistics;
}

void CSearchDlg::PostUpdate() {
    if (OnGuiThread()) {
        ApplyUpdate();
        return;
    }
    // One update waits at most; it draws whatever is stored when it runs.
    if (m_updatePosted.exchange(true)) return;
    QMetaObject::invokeMethod(this, &CSearchDlg::ApplyUpdate, Qt::QueuedConnection);
}

void CSearchDlg::ApplyUpdate() {
    m_updatePosted = false;
    if (!m_paused && !m_stopped) {
        m_btnPause->setEnabled(true);
        m_btnStop->setEnabled(true);
    }
    m_bar->setRange(0, static_cast<int>(std::min<uint64_t>(m_barMax, INT32_MAX)));
    m_bar->setValue(m_barPos);
    UpdateTexts();
    ++m_redraws;
}

void CSearchDlg::UpdateTexts() {
    CDataBase* db = CDataBase::GetInstance();
    // The low 32 bits as a signed number, as the counts have always shown.
    const uint64_t counts[6] = {db->m_pictureCount, db->m_videoCount,    db->m_archiveCount,
                                db->m_documentCount, db->m_fileCount, db->m_mailCount};
    for (int i = 0; i < 6; ++i) m_counts[i]->setText(QString::number(static_cast<int32_t>(static_cast<uint32_t>(counts[i]))));

    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_paused) {
        m_totalCtrl->setText(m_totalText);
        m_scannedCtrl->setText(m_scannedText);
        m_percentCtrl->setText(m_percentText);
        m_remainingCtrl->setText(m_remainingText);
    }
    m_infoCtrl->setText(m_infoText);
}

void CSearchDlg::SetTotalSectors(uint64_t total) {
    m_totalSectors = total;
    std::lock_guard<std::mutex> lock(m_lock);
    m_totalText = QString::number(total);
}

void CSearchDlg::ShowCategoryControls(int show) {
    const bool visible = show != 0;
    for (QLabel* label : {m_infoCtrl, m_scannedCtrl, m_remainingCtrl, m_percentCtrl}) label->setVisible(visible);
    for (int i = 0; i < 6; ++i) {
        m_pictures[i]->setVisible(visible);
        m_counts[i]->setVisible(visible);
    }
}

void CSearchDlg::OnSize() {
    const int r = width();
    for (int i = 0; i < 6; ++i) {
        const Category& c = kCategories[i];
        m_pictures[i]->setGeometry(c.x, c.y, 64, 64);
        m_counts[i]->setGeometry(c.x + 104, c.y + 30, 80, 20);
    }
    switch (CDataBase::GetInstance()->m_workState) {
    case WORK_STATE_SEARCHING:
        m_bar->setGeometry(20, 92, r - 135, 20);
        m_scannedCtrl->setGeometry(20, 120, 200, 20);
        m_percentCtrl->setGeometry(r - 220, 120, 60, 20);
        m_remainingCtrl->setGeometry(r / 2 - 120, 120, 260, 20);
        m_infoCtrl->setGeometry(20, 70, 500, 20);
        m_btnStop->setGeometry(r - 95, 92, 20, 20);
        m_btnPause->setGeometry(r - 60, 92, 20, 20);
        m_btnContinue->hide();
        m_btnPause->show();
        m_btnStop->show();
        break;
    case WORK_STATE_LOADING:
        m_bar->setGeometry(20, 92, r - 40, 20);
        break;
    case WORK_STATE_READY:
        m_bar->setGeometry(60, 8, r - 135, 15);
        m_btnContinue->setGeometry(r - 60, 5, 20, 20);
        m_percentCtrl->setGeometry(20, 6, 40, 20);
        m_percentCtrl->show();
        m_btnContinue->show();
        m_btnPause->hide();
        m_btnStop->hide();
        m_btnContinue->update();
        break;
    default: break;
    }
    update();
}

void CSearchDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CSearchDlg::paintEvent(QPaintEvent*) {
    const int r = width();
    QPainter dc(this);
    dc.setPen(kLineColour);
    // A line under the bar and up its right end.
    switch (CDataBase::GetInstance()->m_workState) {
    case WORK_STATE_SEARCHING:
        dc.drawLine(20, 112, r - 115, 112);
        dc.drawLine(r - 115, 92, r - 115, 112);
        break;
    case WORK_STATE_LOADING:
        dc.drawLine(20, 112, r - 20, 112);
        dc.drawLine(r - 20, 92, r - 20, 112);
        break;
    case WORK_STATE_READY:
        dc.drawLine(60, 23, r - 75, 23);
        dc.drawLine(r - 75, 8, r - 75, 23);
        break;
    default: break;
    }
}

bool CSearchDlg::IsScanRunning() const {
    return CDataBase::GetInstance()->m_workState == WORK_STATE_SEARCHING && !m_stopped;
}

void CSearchDlg::OnPause() {
    const std::optional<int> answer = CMessageBoxPlus::AskWhile(
        MSGBOX_QUESTION, QStringLiteral("Do you want to pause the searching?"), [this] { return IsScanRunning(); });
    if (answer == MSGBOX_RESULT_YES) m_paused = 1;
}

void CSearchDlg::OnCancel() {
    const std::optional<int> answer = CMessageBoxPlus::AskWhile(
        MSGBOX_QUESTION,
        QStringLiteral("Are you sure you want to stop the searching? I suggest you choose \u2018pause\u2019."),
        [this] { return IsScanRunning(); });
    if (answer == MSGBOX_RESULT_YES) Stop();
}

void CSearchDlg::StopForQuit() { Stop(); }

void CSearchDlg::Stop() {
    m_stopped = 1;
    // A long carving walk polls the store's flag, not the pane's.
    CDataBase::GetInstance()->m_scanStopped = 1;
    m_btnStop->setEnabled(false);
    m_btnPause->setEnabled(false);
}

void CSearchDlg::OnContinue() {
    // Continuing resets the page that holds this pane, which deletes it:
    // the host runs it once this click has returned. A second click that
    // comes in while the continued scan runs is dropped.
    Cpage* host = Cpage::GetExisting();
    if (!host) return;
    QTimer::singleShot(0, host, [host] {
        if (!CWorkScope::IsWorking()) host->ContinueSearch();
    });
}

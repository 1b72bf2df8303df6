#include "app/recoverdlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QThread>

#include <algorithm>
#include <climits>

#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/workscope.h"
#include "device/database.h"
#include "filesystem/rootnode.h"
#include "recovery/recoverjob.h"
#include "session/recovercommand.h"
#include "tools/api/workerwait.h"
#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/drawing.h"

namespace {

const QColor kLineColour(188, 188, 188);
// The job copies its output folder's path into a buffer of this size.
constexpr size_t kOutputPathSize = 520;

bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

QLabel* MakeLabel(QWidget* parent, int id, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);
    return label;
}

bool IsEnterOrEsc(const QKeyEvent* event) {
    const int key = event->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

const QColor CRecoverDlg::kBarColour(38, 160, 218);
const QString CRecoverDlg::kCancelQuestion = QStringLiteral("Are you sure you want to cancel?");

int CRecoverCallback::Begin(int fileCount, uint64_t byteCount) { return m_pane->SetTotals(fileCount, byteCount); }

int CRecoverCallback::FileDone(unsigned count) { return m_pane->FileDone(count); }

int CRecoverCallback::AddBytes(uint64_t count) { return m_pane->AddRecoveredBytes(count); }

int CRecoverCallback::SubtractBytes(unsigned count) { return m_pane->SubtractBytes(count); }

int CRecoverCallback::SetCurrentFile(const char*) { return m_pane->CancelState(); }

int CRecoverCallback::Pump() { return m_pane->PumpMessages(); }

CRecoverDlg::CRecoverDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(IDD_RECOVER));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QString::number(IDC_RECOVER_PROGRESS));
    m_totalCtrl = MakeLabel(this, IDC_RECOVER_TOTAL, QStringLiteral("Total"));
    m_recoveredCtrl = MakeLabel(this, IDC_RECOVER_RECOVERED, QStringLiteral("Recovered"));
    OnInitDialog();
}

CRecoverDlg::~CRecoverDlg() = default;

void CRecoverDlg::OnInitDialog() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    SetProgressBarColours(m_bar, kBarColour, Qt::white);
    m_bar->setRange(0, 1);
    m_bar->setValue(0);

    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    m_totalCtrl->setFont(font);
    m_recoveredCtrl->setFont(font);

    m_btnCancel = new CButtonEx(200, 201, 200, 0, this);
    m_btnCancel->setObjectName(QString::number(IDC_RECOVER_CANCEL));
    connect(m_btnCancel, &QAbstractButton::clicked, this, &CRecoverDlg::OnClose);

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CRecoverDlg::OnTimer);
    OnSize();
}

void CRecoverDlg::SetSource(CRootNode* root, iDevice* device, const std::string& destination) {
    m_root = root;
    m_device = device;
    m_destination = destination;
}

int CRecoverDlg::DoRecover() {
    CRecoverJob job;
    CRecoverCallback callback(this);
    Cpage* host = Cpage::GetExisting();
    if (host) {
        host->m_btnRecover->hide();
        host->m_btnBack->hide();
        host->update();
    }
    RootStatistics statistics;
    if (m_root) m_root->GetStatistics(&statistics);
    SetTotals(static_cast<int>(statistics.selectedCount), statistics.selectedBytes);
    UpdateProgress();
    m_timer.start();

    int result = 0;
    m_running = true;
    {
        // A quit confirmed meanwhile ends the run as a confirmed cancel does;
        // the wait below returns once the worker is joined.
        CWorkScope work(WORK_STATE_RECOVERING, [this] { CancelForQuit(); });
        const iProfile* profile = m_root ? m_root->GetProfile() : nullptr;
        if (profile && profile->GetCheckState() != CHECK_NONE) {
            char output[kOutputPathSize] = {};
            job.SetResultSerial(m_root->GetSerial());
            result = job.RecoverAll(&callback, m_device, m_root, m_destination.c_str(), output, sizeof output);
        }
        m_quitRequested = work.QuitRequested();
    }
    m_running = false;
    m_timer.stop();
    if (m_quitRequested) return result;
    UpdateProgress();

    if (host) {
        host->m_btnRecover->show();
        host->m_btnBack->show();
        host->update();
    }
    const CRecoverCommand::Summary summary = CRecoverCommand::Summarize(result, job);
    CMessageBoxPlus box(summary.complete ? MSGBOX_INFO : MSGBOX_WARNING, QString::fromStdString(summary.text));
    box.exec();
    return result;
}

int CRecoverDlg::CancelState() const { return m_progress.IsCancelled() ? RECOVER_CANCELLED : 0; }

int CRecoverDlg::SetTotals(int fileCount, uint64_t byteCount) {
    m_progress.SetTotals(fileCount, byteCount);
    return PumpMessages();
}

int CRecoverDlg::AddRecoveredBytes(uint64_t count) {
    m_progress.AddBytes(count);
    return PumpMessages();
}

int CRecoverDlg::FileDone(unsigned count) {
    m_progress.AddFiles(count);
    return PumpMessages();
}

int CRecoverDlg::SubtractBytes(unsigned count) {
    m_progress.SubtractBytes(count);
    return PumpMessages();
}

int CRecoverDlg::PumpMessages() {
    if (OnGuiThread()) PumpPendingMessages();
    return CancelState();
}

void CRecoverDlg::UpdateProgress() {
    const uint64_t range = std::min<uint64_t>(m_progress.Range(), INT_MAX);
    m_bar->setRange(0, static_cast<int>(range));
    m_bar->setValue(static_cast<int>(std::min<uint64_t>(m_progress.Position(), range)));
    UpdateCounters();
}

void CRecoverDlg::UpdateCounters() {
    m_totalCtrl->setText(QString::fromStdString(m_progress.TotalText()));
    m_recoveredCtrl->setText(QString::fromStdString(m_progress.RecoveredText()));
}

void CRecoverDlg::OnTimer() { UpdateProgress(); }

void CRecoverDlg::CancelForQuit() { m_progress.Cancel(); }

void CRecoverDlg::OnClose() {
    if (!m_running || m_progress.IsCancelled()) return;
    // The run may end while the question is open; a late answer then means nothing.
    const std::optional<int> answer =
        CMessageBoxPlus::AskWhile(MSGBOX_QUESTION, kCancelQuestion, [this] { return m_running; }, this);
    if (answer == MSGBOX_RESULT_YES) m_progress.Cancel();
}

void CRecoverDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnClose();
}

void CRecoverDlg::keyPressEvent(QKeyEvent* event) {
    // Neither Enter nor Esc closes or cancels the pane.
    if (IsEnterOrEsc(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CRecoverDlg::keyReleaseEvent(QKeyEvent* event) {
    if (IsEnterOrEsc(event)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void CRecoverDlg::OnSize() {
    const int r = width();
    m_bar->setGeometry(40, 28, std::max(0, r - 140), 20);
    m_btnCancel->setGeometry(r - 85, 28, 69, 22);
    m_totalCtrl->setGeometry(40, 50, 200, 22);
    m_recoveredCtrl->setGeometry(r - 200, 50, 200, 22);
    update();
}

void CRecoverDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CRecoverDlg::paintEvent(QPaintEvent*) {
    const int r = width();
    QPainter dc(this);
    dc.setPen(kLineColour);
    dc.drawLine(r - 100, 28, r - 100, 48);
    dc.drawLine(40, 48, r - 100, 48);
}

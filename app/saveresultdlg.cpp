#include "app/saveresultdlg.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QThread>

#include <algorithm>

#include "tools/uiapi/drawing.h"
#include "tools/uiapi/updatethrottle.h"

CUpdateThrottle& CSaveResultDlg::GetUpdateThrottle() {
    static CUpdateThrottle throttle(kUpdateIntervalMs);
    return throttle;
}

CSaveResultDlg::CSaveResultDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(IDD_SAVE_RESULT));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("1000"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("1044"));
    OnInitDialog();
}

CSaveResultDlg::~CSaveResultDlg() = default;

void CSaveResultDlg::OnInitDialog() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    font.setStyleStrategy(QFont::PreferAntialias);
    SetProgressBarColours(m_bar, QColor(56, 145, 255), Qt::white);
    m_text->setFont(font);
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, QColor(46, 105, 175));
    m_text->setPalette(textPalette);
    m_text->setText(QStringLiteral("Please wait, loading the scan results."));
    ApplyUpdate();
}

void CSaveResultDlg::BeginProgress(const QString&, int total) {
    m_max = total;
    m_pos = 0;
    PostUpdate();
}

void CSaveResultDlg::StepProgress(int n) {
    m_pos += n;
    PostUpdate();
}

void CSaveResultDlg::SetProgressPos(int position, int force) {
    if (!GetUpdateThrottle().Accept(force != 0)) return;
    m_pos = position;
    PostUpdate();
}

void CSaveResultDlg::EndProgress() {
    m_pos = m_max.load();
    PostUpdate();
}

void CSaveResultDlg::PostUpdate() {
    if (QThread::currentThread() == thread()) {
        ApplyUpdate();
        return;
    }
    if (m_updatePosted.exchange(true)) return;
    QMetaObject::invokeMethod(this, &CSaveResultDlg::ApplyUpdate, Qt::QueuedConnection);
}

void CSaveResultDlg::ApplyUpdate() {
    m_updatePosted = false;
    const int top = std::max(0, m_max.load());
    m_bar->setRange(0, top);
    m_bar->setValue(std::clamp(m_pos.load(), 0, top));
}

void CSaveResultDlg::resizeEvent(QResizeEvent*) {
    const int r = width();
    m_bar->setGeometry(20, 65, std::max(0, r - 40), 20);
    m_text->setGeometry(20, 44, std::max(0, r - 70), 20);
}

void CSaveResultDlg::paintEvent(QPaintEvent*) {
    const int r = width();
    QPainter dc(this);
    dc.setPen(QColor(188, 188, 188));
    dc.drawLine(20, 85, r - 20, 85);
    dc.drawLine(r - 20, 65, r - 20, 85);
}

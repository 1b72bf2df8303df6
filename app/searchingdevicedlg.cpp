#include "app/searchingdevicedlg.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimerEvent>

#include <algorithm>

#include "app/page.h"
#include "tools/uiapi/drawing.h"

CSearchingDeviceDlg::CSearchingDeviceDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(IDD_SEARCHING_DEVICE));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1000"));
    m_textCtrl = new QLabel(this);
    m_textCtrl->setObjectName(QStringLiteral("1029"));
    OnInitDialog();
}

CSearchingDeviceDlg::~CSearchingDeviceDlg() = default;

void CSearchingDeviceDlg::OnInitDialog() {
    SetProgressBarColours(m_progress, QColor(142, 210, 138), Qt::white);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(16);
    font.setBold(true);
    m_textCtrl->setFont(font);
    m_textCtrl->setText(m_text);
    m_timerId = startTimer(kTimerMs);
}

void CSearchingDeviceDlg::OnTimer() {
    if (!m_running) return;
    const int p = m_progress->value();
    m_progress->setValue(p + 1);
    m_progress->repaint();
    if (p == 99) m_running = 0;
}

void CSearchingDeviceDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timerId) OnTimer();
}

void CSearchingDeviceDlg::resizeEvent(QResizeEvent*) {
    const int r = width();
    m_progress->setGeometry(10, 20, std::max(0, r - 40), 7);
    m_textCtrl->setGeometry(r / 2 - 200, 3, std::max(0, r - 100), 16);
}

void CSearchingDeviceDlg::paintEvent(QPaintEvent*) {
    // Grey over the bands of the later pages, white on the first page.
    const Cpage* host = qobject_cast<const Cpage*>(parentWidget());
    const bool firstPage = !host || host->m_currentPage == PAGE_SCAN_MODE;
    QPainter dc(this);
    dc.fillRect(rect(), firstPage ? QColor(Qt::white) : QColor(238, 238, 238));
}

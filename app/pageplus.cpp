#include "app/pageplus.h"

#include <QPainter>
#include <QResizeEvent>

#include "app/page.h"
#include "tools/buttonex/memdcbuffer.h"

CPagePlus::CPagePlus(PageType type, QWidget* parent) : QWidget(parent), m_pageType(type) {
    setObjectName(QString::number(PageChildId(type)));
}

CPagePlus::~CPagePlus() = default;

void CPagePlus::DrawPage(QPainter&) {}

void CPagePlus::Layout() {}

void CPagePlus::OnDataReady() {}

void CPagePlus::SetPrevPage(CPagePlus* page) { m_prevPage = page; }

void CPagePlus::ShowPage() {}

CPagePlus* CPagePlus::GetPrevPage() { return m_prevPage; }

PageType CPagePlus::GetPageType() { return m_pageType; }

void CPagePlus::paintEvent(QPaintEvent*) {
    QPainter target(this);
    CMemDCBuffer buffer(target, width(), height());
    QPainter& dc = buffer.Painter();
    dc.fillRect(rect(), Qt::white);
    // A line along the bottom edge on every page but the first.
    const Cpage* host = qobject_cast<const Cpage*>(parentWidget());
    if (host && host->m_currentPage != PAGE_SCAN_MODE) {
        dc.setPen(QColor(171, 183, 211));
        dc.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
    DrawPage(dc);
}

void CPagePlus::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

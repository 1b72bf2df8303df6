#include "ui/devicelistctrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "tools/uiapi/uiassert.h"

CDeviceListCtrl::CDeviceListCtrl(QWidget* parent) : QAbstractScrollArea(parent), m_font(QStringLiteral("Arial")) {
    m_font.setPixelSize(15);
    m_font.setWeight(QFont::Normal);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

CDeviceListCtrl::~CDeviceListCtrl() = default;

int CDeviceListCtrl::GetContentHeight() const {
    int height = 0;
    for (const CRow& row : m_rows) height += row.m_height;
    return height;
}

void CDeviceListCtrl::LayoutRows() {
    int y = 0;
    for (CRow& row : m_rows) {
        row.m_top = y;
        y += row.m_height;
    }
}

void CDeviceListCtrl::SetColumnWidth(int column, int width) {
    for (CRow& row : m_rows) {
        if (column >= 0 && static_cast<size_t>(column) < row.m_items.size()) row.SetItemWidth(column, width);
    }
    viewport()->update();
}

void CDeviceListCtrl::SetContentWidth(int width) {
    m_contentWidth = width;
    m_contentHeight = GetContentHeight();
    UpdateScrollBars();
}

void CDeviceListCtrl::OnInitialUpdate() {
    m_contentWidth = m_rows.empty() ? 0 : m_rows.front().GetWidth();
    m_contentHeight = GetContentHeight();
    UpdateScrollBars();
}

void CDeviceListCtrl::UpdateScrollBars() {
    const QSize view = viewport()->size();
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - view.width()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - view.height()));
}

QPoint CDeviceListCtrl::GetScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QRect CDeviceListCtrl::ToViewport(const QRect& content) const { return content.translated(-GetScrollPosition()); }

void CDeviceListCtrl::InvalidateRow(const CRow& row) { viewport()->update(ToViewport(row.GetRect())); }

void CDeviceListCtrl::AppendRow(const CRow& row) {
    m_rows.push_back(row);
    OnInitialUpdate();
    viewport()->update();
}

void CDeviceListCtrl::RemoveAll() {
    m_rows.clear();
    viewport()->update();
}

void CDeviceListCtrl::DeleteRow(int index) {
    if (!UI_ASSERT(index >= 0 && index < GetRowCount())) return;
    m_rows.erase(m_rows.begin() + index);
    LayoutRows();
    OnInitialUpdate();
    viewport()->update();
}

int CDeviceListCtrl::GetSelectedIndex() const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].m_selected) return static_cast<int>(i);
    }
    return -1;
}

const CRow* CDeviceListCtrl::GetRow(int index) const {
    return index >= 0 && index < GetRowCount() ? &m_rows[static_cast<size_t>(index)] : nullptr;
}

void CDeviceListCtrl::ScrollRowIntoView(const CRow& row) {
    const QRect visible = viewport()->rect().translated(GetScrollPosition());
    const int bottom = row.m_top + row.m_height;
    if (row.m_top < visible.top()) {
        verticalScrollBar()->setValue(row.m_top);
    } else if (bottom > visible.top() + visible.height()) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + bottom - (visible.top() + visible.height()));
    }
}

void CDeviceListCtrl::SelectRow(int index) {
    if (!UI_ASSERT(index >= 0 && index < GetRowCount())) return;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (static_cast<int>(i) != index && m_rows[i].m_selected) {
            m_rows[i].SetSelected(0);
            InvalidateRow(m_rows[i]);
            break;
        }
    }
    CRow& row = m_rows[static_cast<size_t>(index)];
    row.SetSelected(1);
    InvalidateRow(row);
    ScrollRowIntoView(row);
}

void CDeviceListCtrl::OnDraw(QPainter& painter) {
    const QRect visible = viewport()->rect().translated(GetScrollPosition());
    painter.fillRect(visible, Qt::white);
    painter.setFont(m_font);
    for (CRow& row : m_rows) {
        // Rows out of sight would be clipped whole anyway.
        if (row.m_top >= visible.bottom() + 1 || row.m_top + row.m_height <= visible.top()) continue;
        row.Draw(painter);
    }
}

void CDeviceListCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.translate(-GetScrollPosition());
    OnDraw(painter);
}

void CDeviceListCtrl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CDeviceListCtrl::scrollContentsBy(int dx, int dy) {
    viewport()->update();
    if (dx != 0) emit hScrolled();
    (void)dy;
}

void CDeviceListCtrl::mousePressEvent(QMouseEvent* event) {
    QAbstractScrollArea::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    const QPoint point = event->position().toPoint() + GetScrollPosition();
    CRow* newRow = nullptr;
    CRow* previousRow = nullptr;
    for (CRow& row : m_rows) {
        if (row.OnClick(point.x(), point.y())) {
            // The selected row again: nothing changes, nothing is repainted.
            if (row.m_selected) return;
            row.SetSelected(1);
            newRow = &row;
        } else if (row.SetSelected(0)) {
            previousRow = &row;
        }
    }
    if (newRow) {
        ScrollRowIntoView(*newRow);
        InvalidateRow(*newRow);
        emit selChanged();
    } else if (previousRow) {
        // A click on empty space keeps the selection.
        previousRow->SetSelected(1);
    }
    if (previousRow) InvalidateRow(*previousRow);
    viewport()->update();
}

void CDeviceListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (GetSelectedIndex() >= 0) emit dblClick();
    viewport()->update();
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    event->accept();
}

void CDeviceListCtrl::keyPressEvent(QKeyEvent* event) {
    // The arrows move the selection only; the scroll area would also scroll.
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) {
        event->ignore();
        return;
    }
    event->accept();
    const int selected = GetSelectedIndex();
    if (selected < 0) return;
    if (event->key() == Qt::Key_Up && selected > 0) {
        SelectRow(selected - 1);
    } else if (event->key() == Qt::Key_Down && selected < GetRowCount() - 1) {
        SelectRow(selected + 1);
    }
}

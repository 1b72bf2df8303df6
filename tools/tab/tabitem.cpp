#include "tools/tab/tabitem.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

namespace {

const QColor kSelectedFill(0, 122, 204);
const QColor kHotFill(0, 80, 152);
const QColor kHotCross(144, 144, 144);

// The caption starts this far in from the tab's left edge; the Search tab
// is measured to its caption, so it leaves less.
constexpr int kCaptionInset = 30;
constexpr int kSearchCaptionInset = 20;

// The close box sits in the rightmost 20 pixels, drawn one pixel in from
// that cell and two further left, clear of the neighbouring tab's edge.
constexpr int kCloseCell = 20;
// The frame of the box leaves this much of the close rectangle above and below.
constexpr int kCloseFrameInset = 2;
// The arms of the cross end this far in from the close rectangle's corners.
constexpr int kCrossInset = 6;

}  // namespace

CTabItem::CTabItem(const QRect& rect, const QString& caption, QWidget* view, bool closable)
    : m_closable(closable ? 1 : 0), m_rect(rect), m_caption(caption), m_view(view) {
    PlaceCloseBox();
}

void CTabItem::SetLeft(int x) {
    m_rect.moveLeft(x);
    PlaceCloseBox();
}

void CTabItem::PlaceCloseBox() {
    // Worked in exclusive right and bottom edges, as the geometry is given.
    const int right = m_rect.x() + m_rect.width();
    const int bottom = m_rect.y() + m_rect.height();
    QRect cell(right - kCloseCell, m_rect.y(), kCloseCell, bottom - m_rect.y());
    m_closeRect = cell.adjusted(1, 1, -1, -1).translated(-2, 0);
}

void CTabItem::SetSelected(bool selected) {
    m_selected = selected ? 1 : 0;
    if (!m_view) return;
    if (selected) {
        m_view->show();
    } else {
        m_view->hide();
    }
}

void CTabItem::Draw(QPainter& painter) const {
    QRect captionRect = m_rect;
    captionRect.setLeft(m_rect.left() + (m_caption == QLatin1String(kSearchTabCaption) ? kSearchCaptionInset
                                                                                     : kCaptionInset));
    if (m_selected) painter.fillRect(m_rect, kSelectedFill);
    if (m_closable) DrawCloseBox(painter);

    painter.setPen(m_selected ? Qt::white : Qt::black);
    const QString shown =
        painter.fontMetrics().elidedText(m_caption, Qt::ElideRight, std::max(0, captionRect.width()));
    painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CTabItem::DrawCloseBox(QPainter& painter) const {
    const QRect frame = m_closeRect.adjusted(0, kCloseFrameInset, 0, -kCloseFrameInset);
    QColor cross = Qt::white;
    if (m_closeHot) {
        painter.fillRect(frame, kHotFill);
        cross = kHotCross;
    } else if (m_selected) {
        // Takes back a hot fill drawn before.
        painter.fillRect(frame, kSelectedFill);
    }
    painter.save();
    painter.setPen(QPen(cross, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Exclusive edges, as the close rectangle is given.
    const int left = m_closeRect.x();
    const int top = m_closeRect.y();
    const int right = left + m_closeRect.width();
    const int bottom = top + m_closeRect.height();
    painter.drawLine(left + kCrossInset, top + kCrossInset, right - kCrossInset, bottom - kCrossInset);
    painter.drawLine(right - kCrossInset, top + kCrossInset, left + kCrossInset, bottom - kCrossInset);
    painter.restore();
}

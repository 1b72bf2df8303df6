#include "tools/exsplitterwnd/exsplitterwnd.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "tools/uiapi/uiassert.h"

namespace {

const QColor kLineColour(214, 229, 245);
// The fills reach this far right; only the bar lies outside the panes.
constexpr int kFillRight = 2011;

}  // namespace

CExSplitterWnd::CExSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kBarWidth);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

CExSplitterWnd::~CExSplitterWnd() = default;

QSplitterHandle* CExSplitterWnd::createHandle() { return new CExSplitterHandle(orientation(), this); }

int CExSplitterWnd::GetColumnWidth(int column) const {
    const QList<int> widths = sizes();
    return column >= 0 && column < widths.size() ? widths[column] : 0;
}

void CExSplitterWnd::SetColumnWidth0(int width) {
    if (count() < 2) return;
    const int total = std::max(this->width() - handleWidth(), 0);
    const int first = std::max(width, 0);
    setSizes({first, std::max(total - first, 0)});
}

void CExSplitterWnd::SetColumnLayout(int fixedPane, int ideal, int minimum, int maximum) {
    if (!UI_ASSERT(fixedPane == 0 || fixedPane == 1)) return;
    m_fixedPane = fixedPane;
    m_ideal = ideal;
    m_minimum = minimum;
    m_maximum = maximum;
    m_layoutMode = kLayoutColumns;
    m_gap = 0;
    m_keptShare = ideal;
    // The fixed column keeps its width on a resize; the other takes the rest.
    setStretchFactor(0, fixedPane == 0 ? 0 : 1);
    setStretchFactor(1, fixedPane == 0 ? 1 : 0);
    Measure();
}

void CExSplitterWnd::SetShareAbove(int width) {
    m_shareAbove = std::max(width, 0);
    if (m_gap != 0) ApplyShare();
}

double CExSplitterWnd::ShareScale() const {
    return m_shareAbove > 0 && width() > m_shareAbove ? static_cast<double>(width()) / m_shareAbove : 1.0;
}

void CExSplitterWnd::ApplyShare() {
    if (m_layoutMode != kLayoutColumns || count() < 2 || width() <= 0) return;
    const int fixed = std::max(m_minimum, static_cast<int>(std::lround(m_keptShare * ShareScale())));
    SetColumnWidth0(m_fixedPane == 0 ? fixed : std::max(width() - fixed - m_gap, 0));
}

void CExSplitterWnd::Measure() {
    if (m_layoutMode != kLayoutColumns || count() < 2 || width() <= 0) return;
    // The panes have no borders: the bar is all that lies between them.
    m_gap = handleWidth();
    if (m_shareAbove > 0) {
        ApplyShare();
    } else if (m_fixedPane == 0) {
        SetColumnWidth0(m_ideal);
    } else {
        SetColumnWidth0(width() - m_ideal - m_gap);
    }
}

void CExSplitterWnd::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    // A page hidden while the window changed size catches up.
    if (m_gap == 0) {
        Measure();
    } else if (m_shareAbove > 0) {
        ApplyShare();
    }
}

void CExSplitterWnd::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    if (m_layoutMode != kLayoutColumns) return;
    if (m_gap == 0) {
        Measure();
    } else if (m_shareAbove > 0) {
        ApplyShare();
    } else if (m_fixedPane == 1) {
        SetColumnWidth0(std::max(width() - m_ideal - m_gap, 0));
    }
    update();
}

void CExSplitterWnd::OnDragEnd() {
    if (m_layoutMode == kLayoutColumns && count() >= 2) {
        QWidget* fixed = widget(m_fixedPane);
        m_fixedRect = fixed->rect();
        m_otherRect = widget(1)->rect();
        const int w = m_fixedRect.width();
        // In a window wider than the share width the maximum grows with it.
        const double scale = ShareScale();
        const int maximum = static_cast<int>(std::lround(m_maximum * scale));
        if (m_fixedPane == 0) {
            if (w < m_minimum) {
                SetColumnWidth0(m_minimum);
            } else if (w >= maximum) {
                SetColumnWidth0(maximum);
            }
        } else {
            if (w < m_minimum) {
                SetColumnWidth0(width() - m_gap - m_minimum);
            } else if (w > maximum) {
                SetColumnWidth0(width() - m_gap - maximum);
            }
        }
        m_keptShare = std::clamp(w, m_minimum, std::max(m_minimum, maximum)) / scale;
    }
    update();
    for (int i = 1; i < count(); ++i) handle(i)->update();
}

void CExSplitterWnd::OnDrawSplitter(QPainter* dc, ESplitType type, const QRect& rect) {
    if (!dc || type != splitBar) return;
    if (m_layoutMode == kLayoutColumns && m_gap == 0) Measure();
    const int a = m_fixedRect.width();
    const int top = rect.top();
    const int height = rect.height();
    auto fill = [&](int left, int right, const QColor& colour, int fillTop) {
        if (right > left) dc->fillRect(QRect(left, fillTop, right - left, top + height - fillTop), colour);
    };
    // The fills leave a pixel or two of the bar out; those are white too
    // rather than whatever was there before.
    dc->fillRect(rect, Qt::white);
    // The places below are those of the tree column as the last drag left
    // it (260 before any); where it ends now (a wider window gives it its
    // share) they move with it, so the line stays on the bar.
    dc->save();
    if (m_fixedPane == 0 && m_layoutMode == kLayoutColumns) {
        const int left = a == 0 ? 260 : std::clamp(a, m_minimum, std::max(m_minimum, m_maximum));
        dc->translate(GetColumnWidth(0) - left, 0);
    }
    if (a == 0) {
        fill(0, 261, Qt::white, top);
        fill(261, 263, kLineColour, top);
        fill(263, kFillRight, Qt::white, top);
    } else if (a < m_minimum) {
        fill(0, m_minimum, Qt::white, top);
        fill(m_minimum + 2, m_minimum + 3, kLineColour, top);
        fill(m_minimum + 3, kFillRight, Qt::white, top);
    } else if (a <= m_maximum) {
        // The line starts at the top of the fixed pane as it was kept.
        const int keptTop = std::min(m_fixedRect.top(), top);
        fill(0, a, Qt::white, top);
        fill(a + 2, a + 3, kLineColour, keptTop);
        fill(a + 3, a + m_otherRect.width(), Qt::white, keptTop);
    } else {
        fill(0, m_maximum, Qt::white, top);
        fill(m_maximum + 2, m_maximum + 3, kLineColour, top);
        fill(m_maximum + 4, kFillRight, Qt::white, top);
    }
    dc->restore();
}

CExSplitterHandle::CExSplitterHandle(Qt::Orientation orientation, CExSplitterWnd* parent)
    : QSplitterHandle(orientation, parent), m_splitter(parent) {}

void CExSplitterHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The splitter draws in its own coordinates; only the bar shows.
    painter.translate(-x(), -y());
    m_splitter->OnDrawSplitter(&painter, CExSplitterWnd::splitBar, geometry());
}

void CExSplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
    QSplitterHandle::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) m_splitter->OnDragEnd();
}

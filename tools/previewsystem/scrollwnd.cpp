#include "tools/previewsystem/scrollwnd.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

CScrollWnd::CScrollWnd(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { OnHScroll(ScrollRequestFromSliderAction(action)); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { OnVScroll(ScrollRequestFromSliderAction(action)); });
    m_clientRect = viewport()->rect();
}

CScrollWnd::~CScrollWnd() = default;

bool CScrollWnd::Create(const QRect& rect, QWidget* parent) {
    setParent(parent);
    setGeometry(rect);
    show();
    UpdateScrollBars();
    return true;
}

void CScrollWnd::SetScrollY(int) {}

void CScrollWnd::SetScrollX(int) {}

void CScrollWnd::UpdateScrollBars() {
    const bool horizontal = !(m_clientRect.width() > m_contentWidth && m_contentWidth != 0);
    const bool vertical = !(m_clientRect.height() > m_contentHeight && m_contentHeight != 0);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void CScrollWnd::SetContentSize(int width, int height) {
    m_contentWidth = width;
    m_contentHeight = height;
}

void CScrollWnd::SetHorzRange(int n) {
    m_horz.SetRange(0, n);
    ApplyScrollState(horizontalScrollBar(), m_horz);
}

void CScrollWnd::SetVertRange(int n) {
    m_vert.SetRange(0, n);
    ApplyScrollState(verticalScrollBar(), m_vert);
}

void CScrollWnd::SetHorzPage(int n) {
    m_horz.SetPage(n);
    m_horzPage = n;
    ApplyScrollState(horizontalScrollBar(), m_horz);
}

void CScrollWnd::SetVertPage(int n) {
    m_vert.SetPage(n);
    m_vertPage = n;
    ApplyScrollState(verticalScrollBar(), m_vert);
}

void CScrollWnd::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    OnSize();
}

void CScrollWnd::OnSize() {
    m_clientRect = viewport()->rect();
    UpdateScrollBars();
}

void CScrollWnd::scrollContentsBy(int, int) {}

void CScrollWnd::OnHScroll(int request) {
    QScrollBar* bar = horizontalScrollBar();
    if (request < 0) return;
    m_horz.SetPos(m_horz.Target(request, bar->sliderPosition(), m_horzPage));
    // Overrides the step Qt has made: the bar ends where the request says.
    bar->setSliderPosition(m_horz.pos);
    SetScrollX(m_horz.pos);
}

void CScrollWnd::OnVScroll(int request) {
    QScrollBar* bar = verticalScrollBar();
    if (request < 0) return;
    m_vert.SetPos(m_vert.Target(request, bar->sliderPosition(), m_vertPage));
    bar->setSliderPosition(m_vert.pos);
    SetScrollY(m_vert.pos);
}

void CScrollWnd::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (m_vert.max > m_vert.page) {
        // The position moves by the wheel's own units (120 a notch).
        int target = std::clamp(m_vert.pos - delta, m_vert.min, m_vert.max);
        target = std::min(target, m_vert.max - m_vert.page);
        m_vert.SetPos(target);
        ApplyScrollState(verticalScrollBar(), m_vert);
        SetScrollY(m_vert.pos);
    }
    event->accept();
}

#include "tools/previewsystem/vscrollwnd.h"

#include <QMetaObject>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

CVscrollwnd::CVscrollwnd(QWidget* parent) : QWidget(parent), m_bar(new QScrollBar(Qt::Vertical, this)) {
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->installEventFilter(this);
    connect(m_bar, &QAbstractSlider::actionTriggered, this, [this](int action) {
        const int request = ScrollRequestFromSliderAction(action);
        if (request < 0) return;
        // The parent decides where the bar goes; a drag alone moves the thumb.
        if (request != SB_THUMBTRACK) m_bar->setSliderPosition(m_bar->value());
        OnWndMsg(request);
    });
    // The end of a drag: the parent shows the page there unless it just did.
    connect(m_bar, &QAbstractSlider::sliderReleased, this, [this] { OnWndMsg(SB_THUMBPOSITION); });
}

CVscrollwnd::~CVscrollwnd() = default;

void CVscrollwnd::SetScrollState(const ScrollState& state) { ApplyScrollState(m_bar, state); }

int CVscrollwnd::GetTrackPos() const { return m_bar->sliderPosition(); }

void CVscrollwnd::EnableArrows(bool enable) { m_bar->setEnabled(enable); }

void CVscrollwnd::PostVScroll(int request) { OnWndMsg(request); }

bool CVscrollwnd::OnWndMsg(int request) {
    QMetaObject::invokeMethod(this, [this, request] { emit VScroll(request); }, Qt::QueuedConnection);
    return true;
}

void CVscrollwnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_bar->setGeometry(rect());
}

bool CVscrollwnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bar && event->type() == QEvent::Wheel) {
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (delta != 0) PostVScroll(delta > 0 ? SB_LINEUP : SB_LINEDOWN);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

#include "tools/buttonex/buttonex.h"

#include <QKeyEvent>
#include <QPainter>

#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/uiassert.h"

namespace {

QPixmap LoadBitmap(int id) { return id ? CResourceImages::Bitmap(id) : QPixmap(); }

}  // namespace

CButtonEx::CButtonEx(int normal, int hover, int pressed, int disabled, QWidget* parent)
    : QAbstractButton(parent),
      m_normal(LoadBitmap(normal)),
      m_hoverBitmap(LoadBitmap(hover)),
      m_pressed(LoadBitmap(pressed)),
      m_disabled(LoadBitmap(disabled)) {
    UI_ASSERT(normal != 0);
    // Like a button that is no tab stop: a click gives it the focus, Tab does not.
    setFocusPolicy(Qt::ClickFocus);
    resize(m_normal.size());
}

void CButtonEx::SizeToBitmap(int x, int y) {
    setGeometry(x, y, m_normal.width(), m_normal.height());
    update();
}

QSize CButtonEx::sizeHint() const { return m_normal.size(); }

void CButtonEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawItem(painter);
}

void CButtonEx::DrawItem(QPainter& painter) {
    const QPixmap* bitmap = &m_normal;
    if (isDown() && !m_pressed.isNull()) {
        bitmap = &m_pressed;
    } else if (!isEnabled() && !m_disabled.isNull()) {
        bitmap = &m_disabled;
    } else if (m_hover && underMouse() && !m_hoverBitmap.isNull()) {
        bitmap = &m_hoverBitmap;
    }
    DrawBitmap(painter, *bitmap, 0, 0);
}

void CButtonEx::enterEvent(QEnterEvent* event) {
    m_hover = 1;
    update();
    QAbstractButton::enterEvent(event);
}

void CButtonEx::leaveEvent(QEvent* event) {
    m_hover = 0;
    update();
    QAbstractButton::leaveEvent(event);
}

void CButtonEx::focusOutEvent(QFocusEvent* event) {
    m_hover = 0;
    update();
    QAbstractButton::focusOutEvent(event);
}

void CButtonEx::hideEvent(QHideEvent* event) {
    // Whoever hid it may already have placed the focus elsewhere. A
    // minimised window keeps its focus.
    if (!event->spontaneous() && window()->focusWidget() == this) clearFocus();
    QAbstractButton::hideEvent(event);
}

void CButtonEx::keyPressEvent(QKeyEvent* event) {
    if (!IsUsable()) {
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CButtonEx::keyReleaseEvent(QKeyEvent* event) {
    if (!IsUsable()) {
        event->ignore();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

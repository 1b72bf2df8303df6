#include "tools/editplus/editplus.h"

#include <QKeyEvent>

namespace {

// Ctrl held (whatever else is) with one of the five letters.
bool IsChord(const QKeyEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) return false;
    switch (event->key()) {
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z: return true;
    default: return false;
    }
}

}  // namespace

CEditPlus::CEditPlus(QWidget* parent) : QLineEdit(parent) {}

bool CEditPlus::event(QEvent* event) {
    // Claiming the override keeps window shortcuts on these keys from firing;
    // the key press then comes here.
    if (event->type() == QEvent::ShortcutOverride && IsChord(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void CEditPlus::keyPressEvent(QKeyEvent* event) {
    if (PreTranslateMessage(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool CEditPlus::PreTranslateMessage(const QKeyEvent* event) {
    if (!IsChord(event)) return false;
    switch (event->key()) {
    case Qt::Key_A: selectAll(); break;
    case Qt::Key_C: copy(); break;
    case Qt::Key_V: paste(); break;
    case Qt::Key_X: cut(); break;
    case Qt::Key_Z: undo(); break;
    default: return false;
    }
    return true;
}

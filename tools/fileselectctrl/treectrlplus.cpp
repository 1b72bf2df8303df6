#include "tools/fileselectctrl/treectrlplus.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "device/database.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/resultviewhandles.h"

namespace {

void RecordInput(bool keyboard) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_keyboardSelect = keyboard ? 1 : 0;
    db->m_mouseSelect = keyboard ? 0 : 1;
}

}  // namespace

CTreeCtrlPlus::CTreeCtrlPlus(CFileTreeCtrl* owner) : CTreeCtrlBT(owner), m_owner(owner) {}

CTreeCtrlPlus::~CTreeCtrlPlus() = default;

void CTreeCtrlPlus::keyPressEvent(QKeyEvent* event) {
    RecordInput(true);
    if (event->key() == Qt::Key_Space) {
        viewport()->update();
        event->accept();
        return;
    }
    CTreeCtrlBT::keyPressEvent(event);
}

void CTreeCtrlPlus::keyReleaseEvent(QKeyEvent* event) {
    RecordInput(true);
    if (event->key() == Qt::Key_Space) {
        // A held key repeats its press and release; it ticks once, when let go.
        if (!event->isAutoRepeat() && currentIndex().isValid()) m_owner->OnItemCheckClicked(currentIndex());
        event->accept();
        return;
    }
    CTreeCtrlBT::keyReleaseEvent(event);
}

void CTreeCtrlPlus::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QModelIndex item;
    const HitPart part = HitTest(event->position().toPoint(), &item);
    if (part == HIT_NOWHERE) return;
    setFocus(Qt::MouseFocusReason);
    CDataBase::GetInstance()->m_clickedTreeItem = ToTreeItemHandle(NodeOf(item));
    RecordInput(false);
    if (part == HIT_CHECKBOX) {
        m_owner->OnItemCheckClicked(item);
    } else if (part == HIT_BUTTON) {
        setExpanded(item, !isExpanded(item));
    } else {
        m_owner->OnSelectItem(item);
    }
    viewport()->update();
}

void CTreeCtrlPlus::mouseReleaseEvent(QMouseEvent* event) {
    // The view would select on release; a click only shows the folder.
    event->accept();
}

void CTreeCtrlPlus::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QModelIndex item;
    const HitPart part = HitTest(event->position().toPoint(), &item);
    CDataBase::GetInstance()->m_clickedTreeItem = ToTreeItemHandle(NodeOf(item));
    if (part == HIT_NOWHERE || part == HIT_CHECKBOX) return;
    RecordInput(false);
    setExpanded(item, !isExpanded(item));
    viewport()->update();
}

void CTreeCtrlPlus::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    CTreeCtrlBT::currentChanged(current, previous);
    if (current.isValid()) m_owner->OnSelectItem(current);
}

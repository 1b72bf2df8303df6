// The tree control of a folder tree pane: the owner-drawn tree, with its
// mouse and keyboard routed to the pane that owns it.
//
//   Keys: every key records keyboard selection; space is kept from the view
//   (it neither moves nor starts a search) and, when released, ticks the
//   selected item. Other keys move the selection as usual, and a new
//   selection fills the list.
//   Mouse: a click on a box ticks; on the button expands or collapses; on
//   the rest of a row shows that folder without moving the selection. A
//   double click toggles the expansion, except on a box, which it leaves
//   to the first click.
#pragma once

#include "ui/treectrlbt.h"

class CFileTreeCtrl;

class CTreeCtrlPlus : public CTreeCtrlBT {
    Q_OBJECT

public:
    explicit CTreeCtrlPlus(CFileTreeCtrl* owner);
    ~CTreeCtrlPlus() override;

    CFileTreeCtrl* m_owner;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

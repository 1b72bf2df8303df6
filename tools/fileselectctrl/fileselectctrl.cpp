/*
 * Builds one browser from a tree and a list inside a splitter, links the two both ways, and keeps
 * the splitter filling the widget on every resize.
 */
#include "tools/fileselectctrl/fileselectctrl.h"

#include <QResizeEvent>

#include "tools/exsplitterwnd/exsplitterwnd.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"

CFileSelectCtrl::CFileSelectCtrl(QWidget* parent) : QWidget(parent), m_splitter(new CExSplitterWnd(this)) {
    auto* tree = new CFileTreeCtrl(m_splitter);
    auto* list = new CFileNodeList(m_splitter);
    m_splitter->addWidget(tree);
    m_splitter->addWidget(list);
    // The page links every list to all three trees later.
    list->SetTree(tree, nullptr, nullptr);
    tree->SetFileList(list);
    m_splitter->SetColumnLayout(0, kTreeWidth, kTreeMinimum, kTreeMaximum);
    m_splitter->SetShareAbove(kShareAboveWidth);
    update();
}

CFileSelectCtrl::~CFileSelectCtrl() = default;

// The casts here and in GetListPane rely on the order of the addWidget calls: tree at 0, list at
// 1.
CFileTreeCtrl* CFileSelectCtrl::GetTreePane() const { return static_cast<CFileTreeCtrl*>(m_splitter->widget(0)); }

CFileNodeList* CFileSelectCtrl::GetListPane() const { return static_cast<CFileNodeList*>(m_splitter->widget(1)); }

void CFileSelectCtrl::Clear() {
    // The list goes first, so it no longer shows folders the tree made itself when the tree frees
    // them.
    GetListPane()->Clear();
    GetTreePane()->Clear();
}

void CFileSelectCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_splitter->setGeometry(rect());
}

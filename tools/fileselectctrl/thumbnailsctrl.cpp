#include "tools/fileselectctrl/thumbnailsctrl.h"

#include <QMouseEvent>

#include "tools/fileselectctrl/filenodelistmodel.h"
#include "tools/uiapi/uiassert.h"

CThumbnailsCtrl::CThumbnailsCtrl(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One cell size for all: a fill of many entries measures one, not each.
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setGridSize(QSize(120, 120));
    setWordWrap(true);
    setFrameShape(QFrame::NoFrame);
}

CThumbnailsCtrl::~CThumbnailsCtrl() = default;

bool CThumbnailsCtrl::SelectNode(CNode* node) {
    if (!UI_ASSERT(node != nullptr) || !model()) return false;
    const int rows = model()->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model()->index(row, modelColumn());
        if (index.data(CFileNodeListModel::NodeRole).value<CNode*>() != node) continue;
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        setFocus();
        scrollTo(index);
        return true;
    }
    return false;
}

int CThumbnailsCtrl::GetSelectedIndex() const {
    if (!selectionModel()) return -1;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void CThumbnailsCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && GetSelectedIndex() >= 0) emit openItem();
}

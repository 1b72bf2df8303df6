#include "gui/support/listrows.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QString>

#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/fileselectctrl/filenodelist.h"

int RowNamed(const CFileNodeList* list, const char* name) {
    for (unsigned i = 0; i < list->GetItemCount(); ++i) {
        const CNode* node = list->GetNodeAt(i);
        if (node && node->GetProfile() && node->GetProfile()->GetName() &&
            QString(node->GetProfile()->GetName()) == name)
            return static_cast<int>(i);
    }
    return -1;
}

void OpenRow(CFileNodeList* list, int row) {
    QAbstractItemView* view = list->GetActiveView();
    view->setCurrentIndex(view->model()->index(row, 0));
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->OnOpenItem();
}

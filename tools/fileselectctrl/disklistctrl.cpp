#include "tools/fileselectctrl/disklistctrl.h"

#include <QResizeEvent>

#include <algorithm>

#include "tools/fileselectctrl/disklistctrlplus.h"
#include "tools/fileselectctrl/disklistmodel.h"
#include "tools/uiapi/uiassert.h"

namespace {

constexpr int kColumnWidths[CDiskListModel::COLUMN_COUNT] = {50, 150, 150, 150, 150};
// The first four columns take 500 pixels; the last one fills the rest.
constexpr int kFixedColumnsWidth = 500;

}  // namespace

CDiskListCtrl::CDiskListCtrl(QWidget* parent) : QWidget(parent), m_list(new CDiskListCtrlPlus(this)) {
    m_list->setObjectName(QString::number(IDC_ITEM_LIST));
    for (int column = 0; column < CDiskListModel::COLUMN_COUNT; ++column) {
        m_list->setColumnWidth(column, kColumnWidths[column]);
    }
    connect(m_list, &CDiskListCtrlPlus::checkBoxClicked, this, &CDiskListCtrl::ToggleItemCheck);
}

CDiskListCtrl::~CDiskListCtrl() = default;

void CDiskListCtrl::Reset() {
    m_list->RemoveAllRows();
    m_list->SortByName();
}

void CDiskListCtrl::ToggleItemCheck(CSearchedPartitionInfo* partition) {
    if (!UI_ASSERT(partition != nullptr)) return;
    partition->m_checkState = partition->m_checkState == 2 ? 0 : 2;
    const auto& rows = m_list->GetModel()->GetRows();
    const auto it = std::find(rows.begin(), rows.end(), partition);
    if (it != rows.end()) m_list->GetModel()->RowChanged(static_cast<int>(it - rows.begin()));
}

void CDiskListCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_list->setColumnWidth(CDiskListModel::COLUMN_START_LBA, std::max(0, width() - kFixedColumnsWidth));
    m_list->setGeometry(rect());
}

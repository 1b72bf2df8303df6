#include "tools/fileselectctrl/disklistctrlplus.h"

#include <QPainter>

#include "tools/fileselectctrl/disklistmodel.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/uiassert.h"
#include "ui/listheader.h"

CDiskListCtrlPlus::CDiskListCtrlPlus(QWidget* parent) : CStripedListView(parent), m_model(new CDiskListModel(this)) {
    setModel(m_model);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    SetTextFont(font);
}

CDiskListCtrlPlus::~CDiskListCtrlPlus() = default;

void CDiskListCtrlPlus::AddRow(CSearchedPartitionInfo* partition) { m_model->AppendRow(partition); }

void CDiskListCtrlPlus::RemoveAllRows() { m_model->RemoveAllRows(); }

int CDiskListCtrlPlus::GetRowCount() const { return m_model->rowCount(); }

void CDiskListCtrlPlus::SetImageList(int bitmapId) {
    if (m_imagesSet) return;
    m_imagesSet = true;
    SetStateImages(bitmapId);
    m_model->SetIconIndex(CIconRegistry::Instance().AddResourceIcon(kPartitionIcon));
}

bool CDiskListCtrlPlus::IsSortAscending(int column) const {
    if (!UI_ASSERT(column >= 0 && column < kMaxSortColumns)) return false;
    return m_sortAscending[column];
}

void CDiskListCtrlPlus::SortByName() {
    m_sortAscending[0] = !m_sortAscending[0];
    SetSortArrow(0);
    viewport()->update();
}

void CDiskListCtrlPlus::SetSortArrow(int column) {
    if (!UI_ASSERT(column >= 0 && column < kMaxSortColumns)) return;
    if (!m_headerPrepared) {
        GetHeader()->SetImageListFromBitmap(kHeaderBitmap);
        m_headerPrepared = true;
    }
    // The header paints no item images, so the mark is kept, not drawn.
    m_arrowColumn = column;
    m_arrowImage = m_sortAscending[column] ? 1 : 2;
    viewport()->update();
}

void CDiskListCtrlPlus::FillCell(QPainter& painter, const QRect& cell, bool selected, bool focused, bool evenRow) {
    FillStripedCell(painter, cell, selected, focused, evenRow);
}

void CDiskListCtrlPlus::DrawCellBackground(QPainter& painter, const QRect& cell, bool selected, bool focused,
                                           int row) {
    if (cell.isEmpty()) return;
    FillCell(painter, cell, selected, focused, row % 2 == 0);
}

void CDiskListCtrlPlus::DrawSubItem(QPainter& painter, int row, int column, const QRect& cell, bool selected,
                                    bool focused) {
    DrawCellBackground(painter, cell, selected, focused, row);
    DrawCellTextLine(painter, cell, m_model->index(row, column).data(Qt::DisplayRole).toString());
}

void CDiskListCtrlPlus::DrawBlankRows(QPainter& painter, const QRect& area) {
    PaintStripesBelow(painter, area, m_blankRowHeight, [this](QPainter& p, const QRect& rect, int row, int) {
        DrawCellBackground(p, rect, false, false, row);
    });
}

void CDiskListCtrlPlus::PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected,
                                  bool focused) {
    DrawSubItem(painter, index.row(), index.column(), cell, selected, focused);
}

void CDiskListCtrlPlus::PaintBelowRows(QPainter& painter, const QRect& area) { DrawBlankRows(painter, area); }

void CDiskListCtrlPlus::OnCheckBoxClicked(int row) {
    CSearchedPartitionInfo* partition = m_model->PartitionAt(row);
    if (partition) emit checkBoxClicked(partition);
}

#include "tools/fileselectctrl/listlplus.h"

#include <QPainter>

#include "device/database.h"
#include "filesystem/node.h"
#include "tools/fileselectctrl/filenodelistmodel.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/uiassert.h"
#include "ui/listheader.h"

namespace {

// Between the caution mark and the name.
constexpr int kCautionGap = 3;

QSize CautionMarkSize() {
    static const QSize size = CResourceImages::Image(CListlPlus::kCautionMarkBitmap).size();
    return size;
}

}  // namespace

CListlPlus::CListlPlus(QWidget* parent)
    : CStripedListView(parent),
      m_model(new CFileNodeListModel(this)),
      m_cautionMark(CResourceImages::Bitmap(kCautionMarkBitmap)) {
    setModel(m_model);
}

QPoint CListlPlus::CautionMarkAt(const QRect& nameCell) {
    // Centred on the text's line, which sits 2 pixels low in the row.
    return {nameCell.left() + 1, nameCell.top() + 2 + (nameCell.height() - 2 - CautionMarkSize().height()) / 2};
}

int CListlPlus::NameLeftAfterCaution(const QRect& nameCell) {
    return CautionMarkAt(nameCell).x() + CautionMarkSize().width() + kCautionGap;
}

CListlPlus::~CListlPlus() = default;

void CListlPlus::SetItems(std::vector<CNode*>* items, std::mutex* lock) {
    m_model->SetItems(items, lock);
    GetHeader()->OnCheckStateChanged();
    viewport()->update();
}

int CListlPlus::GetSortDescending(int key) const {
    if (!UI_ASSERT(key >= 0 && key < kSortKeyCount)) return 0;
    return m_sortDescending[key];
}

void CListlPlus::Sort(int key, int descending) {
    std::vector<CNode*>* items = m_model->GetItems();
    if (!items) return;
    CSorter sorter;
    sorter.SetKey(key);
    sorter.SetDescending(descending);
    m_model->BeginReorder();
    {
        std::unique_lock<std::mutex> guard;
        if (m_model->GetLock()) guard = std::unique_lock<std::mutex>(*m_model->GetLock());
        sorter.Sort(*items);
    }
    m_model->EndReorder();
    if (!m_headerAttached) {
        GetHeader()->SetImageListFromBitmap(kCheckBitmap);
        m_headerAttached = true;
    }
    viewport()->update();
}

void CListlPlus::SortByColumn(int key) {
    if (!UI_ASSERT(key >= 0 && key < kSortKeyCount)) return;
    if (!m_model->GetItems()) return;
    const int descending = m_sortDescending[key];
    m_sortDescending[key] = !descending;
    if (key == SORT_KEY_NAME) m_nameDescending = descending;
    Sort(key, descending);
}

void CListlPlus::SortByName() { SortByColumn(SORT_KEY_NAME); }

void CListlPlus::ResortByName() { Sort(SORT_KEY_NAME, m_nameDescending); }

bool CListlPlus::SelectNode(CNode* node) {
    if (!UI_ASSERT(node != nullptr)) return false;
    const std::vector<CNode*>* items = m_model->GetItems();
    if (!items) return false;
    int row = -1;
    {
        std::unique_lock<std::mutex> guard;
        if (m_model->GetLock()) guard = std::unique_lock<std::mutex>(*m_model->GetLock());
        for (size_t i = 0; i < items->size(); ++i) {
            if ((*items)[i] == node) {
                row = static_cast<int>(i);
                break;
            }
        }
    }
    if (row < 0) return false;
    const QModelIndex index = m_model->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setFocus();
    scrollTo(index);
    return true;
}

std::string CListlPlus::GetDisplayText(const iProfile* profile, int column) {
    return CFileNodeListModel::GetDisplayText(profile, column);
}

void CListlPlus::DrawCellBackground(QPainter& painter, const QRect& cell, bool selected, bool focused, int row,
                                    int column) {
    if (cell.isEmpty()) return;
    FillStripedCell(painter, cell, selected, focused, row % 2 == 0);
    if (selected && focused && column == CFileNodeListModel::COLUMN_MODIFIED) {
        painter.fillRect(QRect(cell.right(), cell.top(), 1, cell.height()), kSelectionLine);
    }
}

void CListlPlus::DrawCell(QPainter& painter, const QRect& cell, bool selected, bool focused, int row, int column) {
    DrawCellBackground(painter, cell, selected, focused, row, column);
}

void CListlPlus::DrawSubItemText(QPainter& painter, const QRect& cell, const QString& text) {
    QString shown = text;
    if (CDataBase::GetInstance()->m_resultView.load() == RESULT_VIEW_TYPE && shown.startsWith(QLatin1Char('.'))) {
        shown.remove(0, 1);
    }
    DrawCellTextLine(painter, cell, shown);
}

void CListlPlus::PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected,
                           bool focused) {
    DrawCell(painter, cell, selected, focused, index.row(), index.column());
    QRect text = cell;
    if (index.column() == CFileNodeListModel::COLUMN_NAME && index.data(CFileNodeListModel::CautionRole).toBool()) {
        const QPoint at = CautionMarkAt(cell);
        DrawTransparentBitmap(painter, m_cautionMark, at.x(), at.y(), Qt::white);
        text.setLeft(NameLeftAfterCaution(cell));
    }
    DrawSubItemText(painter, text, index.data(Qt::DisplayRole).toString());
}

void CListlPlus::DrawEmptyRows(QPainter& painter, const QRect& area) {
    PaintStripesBelow(painter, area, m_rowHeight, [this](QPainter& p, const QRect& rect, int row, int column) {
        DrawCell(p, rect, false, false, row, column);
    });
}

void CListlPlus::PaintBelowRows(QPainter& painter, const QRect& area) {
    // Nothing is painted before the view has entries to show.
    if (!m_model->GetItems()) return;
    DrawEmptyRows(painter, area);
}

void CListlPlus::OnCheckBoxClicked(int row) {
    CNode* node = m_model->NodeAt(row);
    if (node) emit itemCheckClicked(node);
}

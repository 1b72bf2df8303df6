#include "tools/fileselectctrl/stripedlistview.h"

#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>

#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "ui/listheader.h"

namespace {

constexpr int kGlyphSize = 16;
constexpr int kIconOffset = 18;
constexpr int kDeletedMarkBitmap = 138;

const QColor kOddRow(243, 243, 243);

}  // namespace

RowGlyphRects GetRowGlyphRects(const QRect& rowBounds) {
    const int top = rowBounds.top() + (rowBounds.height() - kGlyphSize) / 2;
    RowGlyphRects glyphs;
    glyphs.checkBox = QRect(rowBounds.left(), top, kGlyphSize, kGlyphSize);
    glyphs.icon = QRect(rowBounds.left() + kIconOffset, top, kGlyphSize, kGlyphSize);
    // Over the lower right of the icon: 8 left of its right edge, 5 down.
    glyphs.deletedMark = QPoint(glyphs.icon.left() + kGlyphSize - 8, glyphs.icon.top() + 5);
    return glyphs;
}

CStripedListView::CStripedListView(QWidget* parent)
    : QTreeView(parent), m_header(new CListHeader(this)), m_deletedMark(CResourceImages::Bitmap(kDeletedMarkBitmap)) {
    setHeader(m_header);
    setItemDelegate(new CStripedItemDelegate(this));
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
    m_textFont.setFamily(QStringLiteral("Arial"));
    m_textFont.setPixelSize(15);
}

CStripedListView::~CStripedListView() = default;

void CStripedListView::SetStateImages(int bitmapId) {
    if (!m_stateImages.empty()) return;
    m_stateImages = SplitStrip(CResourceImages::Bitmap(bitmapId), kGlyphSize);
    viewport()->update();
}

QRect CStripedListView::CellRect(int row, int column) const {
    const QRect rowRect = visualRect(model() ? model()->index(row, 0) : QModelIndex());
    return QRect(columnViewportPosition(column), rowRect.top(), columnWidth(column), rowRect.height());
}

RowGlyphRects CStripedListView::GetRowGlyphs(int row) const { return GetRowGlyphRects(CellRect(row, 0)); }

int CStripedListView::CheckBoxRowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return -1;
    if (!index.siblingAtColumn(0).data(StripedListRole::Check).isValid()) return -1;
    return GetRowGlyphs(index.row()).checkBox.contains(point) ? index.row() : -1;
}

bool CStripedListView::IsFocused() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

int CStripedListView::SelectedRow() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CStripedListView::FillStripedCell(QPainter& painter, const QRect& cell, bool selected, bool focused,
                                       bool evenRow) {
    if (selected && focused) {
        painter.fillRect(cell, kSelectionFill);
        painter.fillRect(QRect(cell.left(), cell.top(), cell.width(), 1), kSelectionLine);
        painter.fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), kSelectionLine);
    } else if (selected) {
        painter.fillRect(cell, kUnfocusedSelectionFill);
    } else {
        painter.fillRect(cell, evenRow ? QColor(Qt::white) : kOddRow);
    }
}

void CStripedListView::DrawCellTextLine(QPainter& painter, const QRect& cell, const QString& text) const {
    if (text.isEmpty()) return;
    const QRect textRect = cell.adjusted(0, 2, 0, 0);
    painter.save();
    painter.setFont(m_textFont);
    painter.setPen(Qt::black);
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

void CStripedListView::PaintStripesBelow(
    QPainter& painter, const QRect& area, int stripeHeight,
    const std::function<void(QPainter&, const QRect&, int row, int column)>& cell) const {
    const int rows = model() ? model()->rowCount() : 0;
    // An empty list starts its stripes at the top of the rows, not of the
    // area repainted, so a partial repaint lines up with the rest.
    const int y0 = rows > 0 ? CellRect(rows - 1, 0).bottom() + 1 : 0;
    const int bottom = area.bottom() + 1;
    if (y0 >= bottom || stripeHeight <= 0) return;
    const int stripes = (bottom - y0 + stripeHeight - 1) / stripeHeight;
    for (int k = 0; k < stripes; ++k) {
        const int top = y0 + k * stripeHeight;
        if (top + stripeHeight <= area.top()) continue;
        for (int column = 0; column < header()->count(); ++column) {
            if (header()->isSectionHidden(column)) continue;
            const QRect rect(columnViewportPosition(column), top, columnWidth(column), stripeHeight);
            if (rect.right() < area.left() || rect.left() > area.right()) continue;
            cell(painter, rect, rows + k, column);
        }
    }
}

void CStripedListView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    PaintBelowRows(painter, event->rect());
}

void CStripedListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cellOption = option;
    const bool selected = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
    cellOption.state.setFlag(QStyle::State_Selected, selected);
    cellOption.state.setFlag(QStyle::State_HasFocus, IsFocused());
    for (int column = 0; column < header()->count(); ++column) {
        if (header()->isSectionHidden(column)) continue;
        cellOption.rect = QRect(columnViewportPosition(column), option.rect.top(), columnWidth(column),
                                option.rect.height());
        if (cellOption.rect.right() < 0 || cellOption.rect.left() > viewport()->width()) continue;
        itemDelegate()->paint(painter, cellOption, index.siblingAtColumn(column));
    }
}

void CStripedListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int row = CheckBoxRowAt(event->position().toPoint());
        if (row >= 0) {
            OnCheckBoxClicked(row);
            viewport()->update(QRect(0, CellRect(row, 0).top(), viewport()->width(), kRowHeight));
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void CStripedListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int row = CheckBoxRowAt(event->position().toPoint());
        if (row >= 0) {
            OnCheckBoxClicked(row);
            viewport()->update(QRect(0, CellRect(row, 0).top(), viewport()->width(), kRowHeight));
            return;
        }
    }
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && SelectedRow() >= 0) emit openItem();
}

CStripedItemDelegate::CStripedItemDelegate(CStripedListView* view) : QStyledItemDelegate(view), m_view(view) {}

QSize CStripedItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(0, CStripedListView::kRowHeight);
}

void CStripedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    m_view->PaintCell(*painter, index, option.rect, selected, focused);
    if (index.column() != 0) return;

    const RowGlyphRects glyphs = GetRowGlyphRects(option.rect);
    const QVariant check = index.data(StripedListRole::Check);
    if (check.isValid()) {
        // Image 3 all, 2 some, 1 anything else.
        const int state = check.toInt();
        const size_t image = state == 2 ? 3 : (state == 1 ? 2 : 1);
        if (image < m_view->m_stateImages.size()) painter->drawPixmap(glyphs.checkBox.topLeft(), m_view->m_stateImages[image]);
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) icon.paint(painter, glyphs.icon);
    if (index.data(StripedListRole::Deleted).toBool()) {
        DrawTransparentBitmap(*painter, m_view->m_deletedMark, glyphs.deletedMark.x(), glyphs.deletedMark.y(),
                              Qt::white);
    }
}

// The striped report list that the file list and the partition list share:
// a QTreeView over a flat model that paints every cell itself. Rows
// alternate white and light grey, the selected row is light blue with blue
// lines while the list has the focus and grey without it, and the stripes go
// on below the last row down to the bottom, so an empty list still shows
// them.
//
// The first column carries a row's check box and icon, painted by the
// delegate from the model's roles (StripedListRole::Check,
// Qt::DecorationRole, StripedListRole::Deleted). GetRowGlyphRects is the
// one place that says where they sit: painting and the check-box hit test
// both use it.
//
// A click or double click on a row's check box goes to OnCheckBoxClicked and
// nowhere else (the selection stays); a double click elsewhere selects the
// row and, when a row is selected, gives openItem.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <vector>

class CListHeader;

// The command a double click on an entry has always sent; openItem stands
// for it.
constexpr int ID_OPEN_ITEM = 1207;

namespace StripedListRole {
enum : int {
    // int CHECK_STATE of the row's entry; no value: no box.
    Check = Qt::UserRole + 100,
    // bool: the entry is deleted and gets the mark over its icon.
    Deleted,
};
}  // namespace StripedListRole

// The selection's colours, shared by the report lists and the thumbnails:
// the fill and edge lines of the selected row in a focused view, and its
// fill when the view has no focus.
inline const QColor kSelectionFill(209, 232, 255);
inline const QColor kSelectionLine(102, 167, 232);
inline const QColor kUnfocusedSelectionFill(206, 206, 206);

// Where a row's check box, icon and deleted mark sit, for a row whose first
// column starts at rowBounds.left().
struct RowGlyphRects {
    QRect checkBox;
    QRect icon;
    QPoint deletedMark;
};
[[nodiscard]] RowGlyphRects GetRowGlyphRects(const QRect& rowBounds);

class CStripedListView : public QTreeView {
    Q_OBJECT

public:
    // Height of a row, and of each stripe below the last one.
    static constexpr int kRowHeight = 20;

    explicit CStripedListView(QWidget* parent = nullptr);
    ~CStripedListView() override;

    [[nodiscard]] CListHeader* GetHeader() const { return m_header; }
    // The check-box pictures: a strip of 16 x 16 images (0 unused, 1 none,
    // 2 some, 3 all checked). Made once; later calls change nothing.
    void SetStateImages(int bitmapId);
    [[nodiscard]] bool HasStateImages() const { return !m_stateImages.empty(); }

    // The glyph rectangles of a row in viewport coordinates.
    [[nodiscard]] RowGlyphRects GetRowGlyphs(int row) const;
    // The row whose check box holds the viewport point; -1 for none.
    [[nodiscard]] int CheckBoxRowAt(const QPoint& point) const;
    // Whether the list or one of its children has the keyboard focus.
    [[nodiscard]] bool IsFocused() const;
    [[nodiscard]] int SelectedRow() const;
    // The row's cell rectangle of a column in viewport coordinates.
    [[nodiscard]] QRect CellRect(int row, int column) const;

signals:
    // A row was double-clicked while a row is selected (ID_OPEN_ITEM).
    void openItem();

protected:
    // One cell, background and text; the delegate adds the glyphs of
    // column 0 after it.
    virtual void PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected,
                           bool focused) = 0;
    // What lies below the last row, within area.
    virtual void PaintBelowRows(QPainter& painter, const QRect& area) = 0;
    // A click on the check box of a row.
    virtual void OnCheckBoxClicked(int row) = 0;

    // The colours both lists use for a cell: selected with the focus light
    // blue with blue top and bottom lines, selected without it grey, else
    // white on even rows and light grey on odd ones.
    static void FillStripedCell(QPainter& painter, const QRect& cell, bool selected, bool focused, bool evenRow);
    // A cell's text: black, one line, left-aligned, centred in the cell
    // moved down 2 pixels, cut with an ellipsis.
    void DrawCellTextLine(QPainter& painter, const QRect& cell, const QString& text) const;
    // Stripes of the given height from the bottom of the last row down to
    // the bottom of area, one cell per column that meets it, numbered on
    // from the rows so the alternation goes on.
    void PaintStripesBelow(QPainter& painter, const QRect& area, int stripeHeight,
                           const std::function<void(QPainter&, const QRect&, int row, int column)>& cell) const;

    void SetTextFont(const QFont& font) { m_textFont = font; }
    [[nodiscard]] const QFont& TextFont() const { return m_textFont; }

    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class CStripedItemDelegate;

    CListHeader* m_header;
    QFont m_textFont;
    std::vector<QPixmap> m_stateImages;
    QPixmap m_deletedMark;
};

// Paints a cell through its view and, in column 0, the row's check box,
// icon and deleted mark from the model's roles.
class CStripedItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CStripedItemDelegate(CStripedListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CStripedListView* m_view;
};

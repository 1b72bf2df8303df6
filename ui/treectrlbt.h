// The folder tree of the result browser as it is drawn: a tree view over a
// CNodeTreeModel that paints every row itself. The view supplies row
// positions, expansion, scrolling and input; none of its own drawing shows.
//
// Per row, from the node's record: a full-width band (highlight for the
// recorded item, hover for the row under the mouse), the check image of
// the node's state, our own expand button, the node's icon with a mark on
// deleted entries, and the label in bold (a partition found existing) or
// normal Arial; in the Type view a group folder's label drops its leading
// dot and shows its file count.
//
// Geometry. Rows are 25 pixels high and indented 19 per level. We place an
// item's label 51 pixels right of its indentation, so that at depth 0 the
// button (2 gaps, 32 pixels and its width left of the label) still starts
// at x 0; ItemGeometry derives every part from that label rectangle, and
// painting and the hit tests of the folder tree both use it.
//
// Nothing is painted unless the page host shows the file-found page.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QRect>
#include <QTreeView>

#include <unordered_map>
#include <vector>

class CNode;
class CNodeTreeModel;

// Where the parts of a tree item sit, from its label rectangle.
struct TreeItemGeometry {
    QRect checkBox;  // 14 x 14
    QRect button;    // empty without button images
    QRect icon;      // 16 x 16
    QPoint deletedMark;
    QRect text;      // its right edge is the caller's
};
// textHeight: the height of a line in the tree's font, which places the
// label text in the row.
[[nodiscard]] TreeItemGeometry ItemGeometry(const QRect& label, int buttonWidth, int buttonHeight,
                                            int textHeight);

class CTreeCtrlBT : public QTreeView {
    Q_OBJECT

public:
    static constexpr int kItemHeight = 25;
    static constexpr int kIndent = 19;
    static constexpr int kGap = 4;
    static constexpr int kCheckSize = 14;
    // The label's left edge right of the row's indentation.
    static constexpr int kLabelOffset = 2 * kGap + 32 + 11;
    static constexpr int kDeletedMarkBitmap = 138;

    // What a point of the viewport lies on.
    enum HitPart { HIT_NOWHERE, HIT_CHECKBOX, HIT_BUTTON, HIT_ITEM };

    explicit CTreeCtrlBT(QWidget* parent = nullptr);
    ~CTreeCtrlBT() override;

    // The check images of states 0, 1 and 2, from three bitmaps.
    void SetCheckImages(int noneId, int partialId, int allId);
    // The collapsed and expanded buttons and their key colour. Only two
    // bitmaps of one size are taken; otherwise nothing changes.
    void SetButtonImages(int collapsedId, int expandedId, const QColor& mask);
    // Sets the item height.
    void PreSubclassWindow();

    [[nodiscard]] CNodeTreeModel* GetNodeModel() const { return m_model; }
    [[nodiscard]] CNode* NodeOf(const QModelIndex& index) const;
    // The row at a viewport height; invalid below the last row.
    [[nodiscard]] QModelIndex RowAt(int y) const;
    [[nodiscard]] QRect GetLabelRect(const QModelIndex& index) const;
    [[nodiscard]] TreeItemGeometry GetItemGeometry(const QModelIndex& index) const;
    [[nodiscard]] HitPart HitTest(const QPoint& point, QModelIndex* item) const;
    // Whether the row shows an expand button: its node has a folder child.
    [[nodiscard]] bool IsExpandable(const QModelIndex& index) const;
    // Whether the row gets the highlight band now (the recorded item of
    // the shown view under the mouse, the selection under the keyboard).
    [[nodiscard]] bool IsItemHighlighted(const QModelIndex& index) const;
    // The label as painted: in the Type view without a leading dot and with
    // the group count.
    [[nodiscard]] QString GetItemDisplayText(const QModelIndex& index) const;
    // The Type view's count of a group folder; empty for anything else.
    [[nodiscard]] static QString GetGroupCountText(const CNode* node);

    [[nodiscard]] QModelIndex GetHoverItem() const { return m_hoverItem; }
    [[nodiscard]] int GetBandLeft() const { return m_bandLeft; }
    [[nodiscard]] int GetBandWidth() const { return m_bandWidth; }
    [[nodiscard]] int GetButtonWidth() const { return m_buttonWidth; }
    [[nodiscard]] int GetButtonHeight() const { return m_buttonHeight; }
    [[nodiscard]] bool HasCheckImages() const { return !m_checkImages.empty(); }
    [[nodiscard]] int ItemHeight() const { return m_itemHeight; }
    [[nodiscard]] int ItemWidth(const QModelIndex& index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void PaintItem(QPainter& painter, const QModelIndex& index, const QRect& label);
    void UpdateBand();

    CNodeTreeModel* m_model;
    QPixmap m_deletedMark;
    QRect m_clientRect;
    int m_bandLeft = 0;
    int m_bandWidth = 0;
    int m_buttonHeight = 0;
    int m_buttonWidth = 0;
    int m_gap = kGap;
    int m_itemHeight = kItemHeight;
    QFont m_boldFont;
    QFont m_normalFont;
    QPersistentModelIndex m_hoverItem;
    std::vector<QImage> m_buttonImages;
    QColor m_buttonMask;
    std::vector<QPixmap> m_checkImages;
    // Label widths of the rows measured so far: the view asks for them at
    // every layout, and a row's text stays until the rows are shown anew.
    mutable std::unordered_map<const CNode*, int> m_itemWidths;
};

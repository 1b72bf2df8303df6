// The column header of the program's three lists: the device display, the
// partition list and the file list of each result browser. It paints itself
// whole (a light gradient, a frame, dividers, the column texts) and, over
// the file list, a tri-state select-all box in the first column. What it
// draws and what a click does depend on the page the page host shows:
//
//   page            dividers            box and clicks
//   device list     all but item 2      -
//   select part.    all but item 0      -
//   file found      all but item 0      box; a click ticks all or sorts
//
// On the file-found page the header works on the file list pane of the shown
// result view, which it reaches only through the state store
// (GetFileListPane). The box's state is kept, not recomputed at every paint:
// whoever changes check states or refills the pane calls
// OnCheckStateChanged, and a paint recomputes it only when the shown pane
// has changed since.
#pragma once

#include <QFont>
#include <QHeaderView>
#include <QPixmap>
#include <QRect>

#include <cstdint>
#include <vector>

class IFileListPane;
class IFileNodeList;

class CListHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit CListHeader(QWidget* parent = nullptr);
    ~CListHeader() override;

    // Width of an item; a missing item is a caller's error and gives 0.
    [[nodiscard]] int GetItemWidth(int item) const;
    // Stores the box state (0 none, 1 some, 2 all checked) and repaints.
    void SetCheckState(int state);
    [[nodiscard]] int GetCheckState() const { return m_checkState; }
    // The box pictures: a strip of 16 x 16 images (0 unused, 1 none,
    // 2 some, 3 all checked).
    void SetImageListFromBitmap(int bitmapId);
    [[nodiscard]] bool HasCheckImages() const { return !m_checkImages.empty(); }
    // Where the box was last painted; empty until then.
    [[nodiscard]] QRect GetCheckBoxRect() const { return m_checkBoxRect; }

    // The box state the entries give: 1 when one is partly checked or both
    // checked and unchecked ones are there, 2 when all are checked, 0 when
    // none is; `current` when no entry has a record.
    [[nodiscard]] static int ComputeCheckState(const IFileNodeList& list, int current);

    [[nodiscard]] QSize sizeHint() const override;

public slots:
    // Check states or the entries of the shown pane changed: recompute the
    // box and repaint.
    void OnCheckStateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The item's rectangle in the header's own coordinates.
    [[nodiscard]] QRect ItemRect(int item) const;
    [[nodiscard]] bool DrawsDivider(int page, int item) const;
    void RecomputeCheckState();

    QFont m_font;
    QRect m_checkBoxRect;
    std::vector<QPixmap> m_checkImages;
    uint8_t m_checkState = 0;
    // The pane the kept state was computed from.
    const IFileListPane* m_statePane = nullptr;
};

// The partition list of the select-partition page: one striped row per found
// partition with a check box the user flips, the partition icon, and four
// columns of text. The rows (CDiskListModel) point at the pages' records;
// the list never frees them.
//
// A click or double click exactly on a row's check box gives
// checkBoxClicked for the panel to flip, and leaves the selection alone;
// anywhere else it selects as usual. The rows keep the order the pages gave
// them: the name "sort" only flips a flag and marks the header.
#pragma once

#include "tools/fileselectctrl/disklistmodel.h"
#include "tools/fileselectctrl/stripedlistview.h"

class CDiskListCtrlPlus : public CStripedListView {
    Q_OBJECT

public:
    // Columns with a sort flag.
    static constexpr int kMaxSortColumns = 40;
    static constexpr int kHeaderBitmap = 142;
    static constexpr int kPartitionIcon = 202;

    explicit CDiskListCtrlPlus(QWidget* parent = nullptr);
    ~CDiskListCtrlPlus() override;

    [[nodiscard]] CDiskListModel* GetModel() const { return m_model; }
    // The pages' rows: appended in display order, emptied before the
    // records they point at are freed.
    void AddRow(CSearchedPartitionInfo* partition);
    void RemoveAllRows();
    [[nodiscard]] int GetRowCount() const;

    // The check-box images from the bitmap and the partition icon; made once.
    void SetImageList(int bitmapId);
    // Flips the name column's flag and marks its header.
    void SortByName();
    // Marks a column's header with image 1 (ascending) or 2; the header is
    // made ready the first time.
    void SetSortArrow(int column);

    [[nodiscard]] bool IsSortAscending(int column) const;
    [[nodiscard]] int GetArrowColumn() const { return m_arrowColumn; }
    // Header image on the marked column: 1 ascending, 2 descending, 0 none.
    [[nodiscard]] int GetArrowImage() const { return m_arrowImage; }

    // Height of the stripes below the last row.
    int m_blankRowHeight = kRowHeight;

signals:
    void checkBoxClicked(CSearchedPartitionInfo* partition);

protected:
    virtual void DrawBlankRows(QPainter& painter, const QRect& area);
    virtual void FillCell(QPainter& painter, const QRect& cell, bool selected, bool focused, bool evenRow);
    virtual void DrawCellBackground(QPainter& painter, const QRect& cell, bool selected, bool focused, int row);
    // One cell: its background, then its text.
    void DrawSubItem(QPainter& painter, int row, int column, const QRect& cell, bool selected, bool focused);

    void PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected,
                   bool focused) override;
    void PaintBelowRows(QPainter& painter, const QRect& area) override;
    void OnCheckBoxClicked(int row) override;

private:
    CDiskListModel* m_model;
    bool m_imagesSet = false;
    bool m_headerPrepared = false;
    bool m_sortAscending[kMaxSortColumns] = {};
    int m_arrowColumn = 0;
    int m_arrowImage = 0;
};

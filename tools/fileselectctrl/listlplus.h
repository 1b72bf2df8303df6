// The report view of a result browser's file list: six columns over the
// pane's item vector (CFileNodeListModel), striped rows with a check box,
// the entry's icon and a mark on deleted entries, and the sorts the column
// headers ask for. A file whose bytes may be another file's carries the
// thumbnails' caution mark before its name, and the reason as the row's
// tooltip (CFileNodeListModel::CautionRole).
//
// Sorting. Each key keeps the direction its next sort takes, flipped by
// every sort by that key, so a second click on a header reverses the order.
// A fill of the pane sorts names in the direction the Name header last
// chose (ascending at first) and flips nothing (ResortByName). A sort holds
// the pane's lock while it reorders and tells the views afterwards; the
// selection stays on its row number.
//
// A click on a row's check box gives itemCheckClicked with the entry, for
// the pane to apply; a double click on a box gives it twice.
#pragma once

#include <QPixmap>

#include <mutex>
#include <string>
#include <vector>

#include "tools/fileselectctrl/filenodelistmodel.h"
#include "tools/fileselectctrl/sorter.h"
#include "tools/fileselectctrl/stripedlistview.h"

class iProfile;

class CListlPlus : public CStripedListView {
    Q_OBJECT

public:
    // The check-box strip the header takes when it is attached.
    static constexpr int kCheckBitmap = 142;
    // The caution mark, the thumbnails' own.
    static constexpr int kCautionMarkBitmap = 139;

    // Where the caution mark's top left sits in a Name cell, and where the
    // name then starts.
    [[nodiscard]] static QPoint CautionMarkAt(const QRect& nameCell);
    [[nodiscard]] static int NameLeftAfterCaution(const QRect& nameCell);

    explicit CListlPlus(QWidget* parent = nullptr);
    ~CListlPlus() override;

    // The pane's item vector (null for none) and the lock that guards it.
    void SetItems(std::vector<CNode*>* items, std::mutex* lock = nullptr);
    // Sorts by a key (0 to 7) in the direction kept for it, then flips it.
    void SortByColumn(int key);
    // The Name header: SortByColumn with the name key.
    void SortByName();
    // After a fill: names in the direction the Name header last chose.
    void ResortByName();
    // Selects, focuses and shows the row of the node; false when it is not
    // in the list. A null node is a caller's error.
    bool SelectNode(CNode* node);
    // A cell's text for the record (see CFileNodeListModel).
    [[nodiscard]] static std::string GetDisplayText(const iProfile* profile, int column);

    [[nodiscard]] CFileNodeListModel* GetModel() const { return m_model; }
    [[nodiscard]] bool IsHeaderAttached() const { return m_headerAttached; }
    // The direction the next sort by the key takes (1 descending).
    [[nodiscard]] int GetSortDescending(int key) const;

    // Height of the stripes below the last row.
    int m_rowHeight = kRowHeight;

signals:
    void itemCheckClicked(CNode* node);

protected:
    // The stripes below the last row, through DrawCell.
    virtual void DrawEmptyRows(QPainter& painter, const QRect& area);
    virtual void DrawCellBackground(QPainter& painter, const QRect& cell, bool selected, bool focused, int row,
                                    int column);
    virtual void DrawCell(QPainter& painter, const QRect& cell, bool selected, bool focused, int row, int column);
    // In the Type view a leading dot is not shown.
    virtual void DrawSubItemText(QPainter& painter, const QRect& cell, const QString& text);

    void PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected,
                   bool focused) override;
    void PaintBelowRows(QPainter& painter, const QRect& area) override;
    void OnCheckBoxClicked(int row) override;

private:
    void Sort(int key, int descending);

    CFileNodeListModel* m_model;
    QPixmap m_cautionMark;
    bool m_headerAttached = false;
    int m_sortDescending[kSortKeyCount] = {};
    // The direction the Name header last sorted in.
    int m_nameDescending = 0;
};

// The panel that holds the partition list: it makes the list and its five
// columns, keeps the last column filling the width, and flips a
// partition's check box when the list reports a click on it.
#pragma once

#include <QWidget>

class CDiskListCtrlPlus;
class CSearchedPartitionInfo;

// Child id of the list, kept as its object name.
constexpr int IDC_ITEM_LIST = 1314;

class CDiskListCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CDiskListCtrl(QWidget* parent = nullptr);
    ~CDiskListCtrl() override;

    [[nodiscard]] CDiskListCtrlPlus* GetList() const { return m_list; }
    // Empties the rows and marks the name column.
    void Reset();
    // Checked becomes unchecked; anything else checked.
    void ToggleItemCheck(CSearchedPartitionInfo* partition);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CDiskListCtrlPlus* m_list;
};

// The list of disks, partitions, unallocated areas or saved scans on the
// device-list page: a column header over a scrolling row area
// (CDeviceListCtrl) that it moves along when the rows scroll sideways. The
// row operations the pages use are here; they read the row by index, in
// display order. A bad index is a caller's error and gives the neutral
// value each operation names.
//
// The columns follow the scan mode:
//   mode 0 lost files       " Name"  " Size"           "Details"
//   mode 1 lost partitions  " Name"  " Size"           " Type"
//   mode 2 saved scans      " Name"  " Recovery Mode"  " Resume Time"
#pragma once

#include <QWidget>

#include <cstdint>

#include "ui/row.h"

class CDeviceListCtrl;
class CListHeader;
class QStandardItemModel;

// Child ids, kept as the windows' object names.
constexpr int IDC_DEVICE_DISPLAY = 1200;
constexpr int IDC_DEVICE_HEADER = 1300;
constexpr int IDC_DEVICE_LIST = 1301;

class CDeviceDisplayCtrl : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 30;

    explicit CDeviceDisplayCtrl(QWidget* parent = nullptr);
    ~CDeviceDisplayCtrl() override;

    // The header texts of a scan mode (0 to 2); the widths stay.
    void SetColumnMode(int mode);
    // Appends a row below the others, its third cell as the current scan
    // mode of the state store says.
    void AddDevice(const CDeviceRowInfo& info);
    // Drops every row; the scroll range stays as it was.
    void RemoveAll();
    void DeleteItem(int index);

    [[nodiscard]] int GetSelectedIndex() const;
    // The row's name; null on a bad index.
    [[nodiscard]] const char* GetItemText(int index) const;
    // The saved scan's path; null on a bad index.
    [[nodiscard]] const char* GetItemPath(int index) const;
    // 1 lost partition, 0 lost file recovery for a saved scan, 2 for any
    // other row and for a bad index.
    [[nodiscard]] int GetItemType(int index) const;
    [[nodiscard]] void* GetItemDevice(int index) const;
    [[nodiscard]] int GetItemFileSystem(int index) const;
    [[nodiscard]] int GetItemIsUnallocated(int index) const;
    [[nodiscard]] uint64_t GetItemStartSector(int index) const;
    [[nodiscard]] uint64_t GetItemSectorCount(int index) const;

    [[nodiscard]] CListHeader* GetHeader() const { return m_header; }
    [[nodiscard]] CDeviceListCtrl* GetList() const { return m_list; }

signals:
    // A click selected another row.
    void selChanged();
    // A double click while a row is selected.
    void dblClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The list scrolled sideways: the header follows.
    void OnListHScrolled();
    void OnSectionResized(int section, int oldSize, int newSize);
    // Puts the header above the list at minus the list's horizontal scroll,
    // at least as wide as its columns.
    void PlaceHeader();
    [[nodiscard]] const CRow* RowAt(int index) const;

    QStandardItemModel* m_headerModel;
    CListHeader* m_header;
    CDeviceListCtrl* m_list;
};

// The scrolling row area of the device display: the rows stacked top to
// bottom, each as tall as its text needs (at least 60 pixels), painted by
// the rows themselves. One row at most is selected, by a click or by the
// arrow keys; a click on empty space keeps the selection.
//
// Signals, delivered at once (direct connections), stand for the messages
// the pages have always received:
//   hScrolled   after every horizontal scroll (to the display, which moves
//               its header along)
//   selChanged  a click selected a row that was not selected
//   dblClick    a double click while a row is selected
#pragma once

#include <QAbstractScrollArea>
#include <QFont>

#include <vector>

#include "ui/row.h"

class CListHeader;

constexpr int WM_DEVLIST_HSCROLLED = 9000;
constexpr int WM_DEVLIST_SELCHANGED = 9001;
constexpr int WM_DEVLIST_DBLCLK = 9002;

class CDeviceListCtrl : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CDeviceListCtrl(QWidget* parent = nullptr);
    ~CDeviceListCtrl() override;

    void SetHeader(CListHeader* header) { m_header = header; }

    // Sum of all row heights.
    [[nodiscard]] int GetContentHeight() const;
    // Stacks the rows again from the top.
    void LayoutRows();
    // A column's width in every row.
    void SetColumnWidth(int column, int width);
    // Scroll range: this width and the content height.
    void SetContentWidth(int width);
    // Selects a row without telling anyone; a bad index is a caller's error.
    void SelectRow(int index);
    void InvalidateRow(const CRow& row);
    // Scroll range: the first row's width and the content height.
    void OnInitialUpdate();
    // Paints the rows; the painter is in content coordinates.
    void OnDraw(QPainter& painter);

    void AppendRow(const CRow& row);
    void RemoveAll();
    // Removes a row and stacks the rest again; a bad index changes nothing.
    void DeleteRow(int index);
    [[nodiscard]] int GetSelectedIndex() const;
    [[nodiscard]] int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] const CRow* GetRow(int index) const;
    [[nodiscard]] QPoint GetScrollPosition() const;
    [[nodiscard]] QSize GetScrollSize() const { return QSize(m_contentWidth, m_contentHeight); }

    std::vector<CRow> m_rows;
    CListHeader* m_header = nullptr;
    // Selected while rows are measured and painted; the texts take their own.
    QFont m_font;

signals:
    void hScrolled();
    void selChanged();
    void dblClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateScrollBars();
    void ScrollRowIntoView(const CRow& row);
    // A content rectangle as the viewport shows it.
    [[nodiscard]] QRect ToViewport(const QRect& content) const;

    int m_contentWidth = 0;
    int m_contentHeight = 0;
};

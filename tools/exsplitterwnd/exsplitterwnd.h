// The splitter of a result browser: two columns side by side, the folder
// tree left and the file list right. In its two-column layout one column
// (the fixed pane) keeps its width when the window is resized, and when a
// drag of the bar ends outside [minimum, maximum] that column is put back
// inside. The bar is drawn flat: white with one thin light-blue line.
#pragma once

#include <QRect>
#include <QSplitter>
#include <QSplitterHandle>

class CExSplitterWnd : public QSplitter {
    Q_OBJECT

public:
    // What OnDrawSplitter is asked to draw.
    enum ESplitType { splitBox, splitBar, splitIntersection, splitBorder };
    // Layout modes.
    static constexpr int kLayoutNone = 0;
    static constexpr int kLayoutColumns = 2;
    // Width of the bar between the two columns.
    static constexpr int kBarWidth = 7;

    explicit CExSplitterWnd(QWidget* parent = nullptr);
    ~CExSplitterWnd() override;

    // Column fixedPane (0 or 1) keeps the ideal width and is held within
    // [minimum, maximum] after every drag.
    void SetColumnLayout(int fixedPane, int ideal, int minimum, int maximum);
    // Draws a part of the splitter; rect is in the splitter's coordinates.
    virtual void OnDrawSplitter(QPainter* dc, ESplitType type, const QRect& rect);

    [[nodiscard]] int GetColumnWidth(int column) const;
    // Sets column 0's width; column 1 takes the rest.
    void SetColumnWidth0(int width);
    // The splitter's width less the widths of the two columns; 0 until
    // first measured.
    [[nodiscard]] int GetGap() const { return m_gap; }
    [[nodiscard]] int GetLayoutMode() const { return m_layoutMode; }
    // The fixed pane's width when the last drag ended (0 before any).
    [[nodiscard]] int GetKeptWidth() const { return m_fixedRect.width(); }

    // The bar was let go: after the drag has been applied.
    void OnDragEnd();

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Measure();

    int m_layoutMode = kLayoutNone;
    int m_fixedPane = 0;
    int m_ideal = 0;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_gap = 0;
    QRect m_fixedRect;
    QRect m_otherRect;
};

// The bar of CExSplitterWnd: drawn by the splitter, and it tells the
// splitter when a drag ends.
class CExSplitterHandle : public QSplitterHandle {
    Q_OBJECT

public:
    CExSplitterHandle(Qt::Orientation orientation, CExSplitterWnd* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CExSplitterWnd* m_splitter;
};

// The splitter of a result browser: two columns side by side, the folder
// tree left and the file list right. In its two-column layout one column
// (the fixed pane) keeps its width when the window is resized, and when a
// drag of the bar ends outside [minimum, maximum] that column is put back
// inside. Above a width set with SetShareAbove the fixed pane keeps its
// share of the width instead: at twice that width it is twice as wide, and
// its maximum too, while its minimum stays in pixels; at that width and
// below, everything is as without it. The bar is drawn flat: white with one
// thin light-blue line.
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
    // Above this splitter width the fixed pane's ideal, kept and maximum
    // widths grow in proportion to the width; 0 (the default) never.
    void SetShareAbove(int width);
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
    // How much wider than the share width the splitter is; 1 at or below it.
    [[nodiscard]] double ShareScale() const;
    // Puts the fixed pane at its width for the splitter's width now.
    void ApplyShare();

    int m_layoutMode = kLayoutNone;
    int m_fixedPane = 0;
    int m_ideal = 0;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_gap = 0;
    int m_shareAbove = 0;
    // The fixed pane's width at the share width: the ideal, then what the
    // last drag left (less than the minimum when the pane was dragged
    // narrow in a wider window).
    double m_keptShare = 0;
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

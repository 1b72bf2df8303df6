// A window with a content size and horizontal and vertical scroll bars that
// scroll by line, page, thumb and wheel; it tells its subclass the new
// offsets through SetScrollX and SetScrollY and scrolls nothing itself.
//
// A bar is shown unless the client is wider (taller) than the content and
// the content has a size; a content size of -1 means none. A bar that is
// shown but has nothing to scroll is disabled rather than hidden.
#pragma once

#include <QAbstractScrollArea>
#include <QRect>

#include "tools/previewsystem/scrollstate.h"

class CScrollWnd : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CScrollWnd(QWidget* parent = nullptr);
    ~CScrollWnd() override;

    // Places the window at rect in parent, visible, and sets its bars.
    virtual bool Create(const QRect& rect, QWidget* parent);
    // The vertical (horizontal) scroll position changed.
    virtual void SetScrollY(int offset);
    virtual void SetScrollX(int offset);
    virtual void UpdateScrollBars();

    void SetContentSize(int width, int height);
    void SetHorzRange(int n);
    void SetVertRange(int n);
    void SetHorzPage(int n);
    void SetVertPage(int n);

    [[nodiscard]] const ScrollState& GetHorzState() const { return m_horz; }
    [[nodiscard]] const ScrollState& GetVertState() const { return m_vert; }
    [[nodiscard]] QSize GetContentSize() const { return {m_contentWidth, m_contentHeight}; }
    [[nodiscard]] const QRect& GetClientRect() const { return m_clientRect; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Offsets go to the subclass; nothing is moved here.
    void scrollContentsBy(int dx, int dy) override;

    // The size handling of this class: store the client rectangle, then the bars.
    void OnSize();
    void OnHScroll(int request);
    void OnVScroll(int request);

    QRect m_clientRect;
    int m_contentWidth = -1;
    int m_contentHeight = -1;
    int m_horzPage = 10;
    int m_vertPage = 10;
    ScrollState m_horz;
    ScrollState m_vert;
};

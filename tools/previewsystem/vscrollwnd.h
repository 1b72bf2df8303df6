// The visible scroll strip beside the preview's text views. It scrolls
// nothing itself: every request, from its own bar or from a view's wheel, is
// passed on to its parent after the current event, and the parent sets the
// bar. The wheel over the strip moves one line per event, as over a view.
#pragma once

#include <QWidget>

#include "tools/previewsystem/scrollstate.h"

class QScrollBar;

class CVscrollwnd : public QWidget {
    Q_OBJECT

public:
    explicit CVscrollwnd(QWidget* parent = nullptr);
    ~CVscrollwnd() override;

    [[nodiscard]] QScrollBar* GetScrollBar() const { return m_bar; }
    // Shows the range, page and position the parent keeps.
    void SetScrollState(const ScrollState& state);
    // Where the thumb is while it is dragged.
    [[nodiscard]] int GetTrackPos() const;
    // Both arrows (the whole bar) on or off.
    void EnableArrows(bool enable);
    // A request from a view's wheel, passed on like the bar's own.
    void PostVScroll(int request);

signals:
    // A request for the parent; delivered after the event that made it.
    void VScroll(int request);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Passes a request on to the parent.
    bool OnWndMsg(int request);

private:
    QScrollBar* m_bar;
};

// Scroll bar values as the preview's windows reason about them: a range with
// an inclusive maximum, a page, and a position kept in [min, max - page + 1],
// moved by the classic request codes. A QScrollBar shows such a state with
// its maximum at the last position and its page step as the page.
#pragma once

class QScrollBar;

enum ScrollRequest : int {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

struct ScrollState {
    int min = 0;
    int max = 0;   // inclusive
    int page = 0;  // 0 to max - min + 1
    int pos = 0;

    // Each setter keeps page and position within their bounds.
    void SetRange(int low, int high);
    void SetPage(int newPage);
    void SetPos(int newPos);
    // The last position a page lets the bar reach.
    [[nodiscard]] int MaxPos() const;
    // The position a request asks for, before it is kept in bounds: a line
    // or pageStep lines, the thumb's track position, an end of the range.
    [[nodiscard]] int Target(int request, int trackPos, int pageStep) const;
};

// The request a QAbstractSlider action stands for; -1 for none.
[[nodiscard]] int ScrollRequestFromSliderAction(int action);
// Shows state on bar: its range, page step and value; the bar is disabled
// when the page leaves nothing to scroll.
void ApplyScrollState(QScrollBar* bar, const ScrollState& state);

// Scroll positions as the preview's windows move them: each request from a
// position, the bounds a page leaves, and the slider actions they come from.
#include <gtest/gtest.h>

#include <QAbstractSlider>

#include <climits>

#include "tools/previewsystem/imagewindow.h"
#include "tools/previewsystem/scrollstate.h"

namespace {

ScrollState State(int min, int max, int page, int pos) {
    ScrollState state;
    state.SetRange(min, max);
    state.SetPage(page);
    state.SetPos(pos);
    return state;
}

}  // namespace

TEST(ScrollState, EachRequestFromAPosition) {
    // Range 0..100 with a page of 10: the last position is 91.
    const struct {
        const char* name;
        int request;
        int from;
        int track;
        int expected;
    } cases[] = {
        {"line up", SB_LINEUP, 5, 0, 4},
        {"line up at the top", SB_LINEUP, 0, 0, 0},
        {"line down", SB_LINEDOWN, 5, 0, 6},
        {"line down at the last position", SB_LINEDOWN, 91, 0, 91},
        {"page up", SB_PAGEUP, 50, 0, 40},
        {"page up near the top", SB_PAGEUP, 5, 0, 0},
        {"page down", SB_PAGEDOWN, 50, 0, 60},
        {"page down near the end", SB_PAGEDOWN, 85, 0, 91},
        {"thumb track", SB_THUMBTRACK, 5, 70, 70},
        {"thumb track past the end", SB_THUMBTRACK, 5, 500, 91},
        {"top", SB_TOP, 50, 0, 0},
        {"bottom", SB_BOTTOM, 5, 0, 91},
        {"thumb position", SB_THUMBPOSITION, 33, 70, 33},
        {"end scroll", SB_ENDSCROLL, 33, 70, 33},
        {"unknown", 42, 33, 70, 33},
    };
    for (const auto& c : cases) {
        ScrollState state = State(0, 100, 10, c.from);
        ASSERT_EQ(state.pos, c.from) << c.name;
        state.SetPos(state.Target(c.request, c.track, state.page));
        EXPECT_EQ(state.pos, c.expected) << c.name;
    }
}

TEST(ScrollState, APageKeepsThePositionInBounds) {
    EXPECT_EQ(State(0, 100, 10, 1000).pos, 91);
    EXPECT_EQ(State(0, 100, 0, 1000).pos, 100);   // no page: the maximum itself
    EXPECT_EQ(State(0, 100, 500, 50).page, 101);  // a page holds at most the range
    EXPECT_EQ(State(0, 100, 500, 50).pos, 0);
    EXPECT_EQ(State(0, 100, -3, 0).page, 0);
    EXPECT_EQ(State(5, 2, 1, 0).max, 5);          // an upside-down range is empty
    ScrollState state = State(0, 100, 10, 91);
    state.SetRange(0, 50);                         // a smaller range pulls it back
    EXPECT_EQ(state.pos, 41);
    state.SetPage(51);
    EXPECT_EQ(state.pos, 0);
    EXPECT_EQ(state.MaxPos(), 0);
}

TEST(ScrollState, LargeRangesDoNotOverflow) {
    ScrollState state = State(0, INT_MAX - 1, INT_MAX, 0);
    EXPECT_EQ(state.page, INT_MAX);
    state = State(0, INT_MAX - 1, 1000, INT_MAX - 2000);
    state.SetPos(state.Target(SB_PAGEDOWN, 0, INT_MAX));
    EXPECT_EQ(state.pos, state.MaxPos());
    state.SetPos(state.Target(SB_PAGEUP, 0, INT_MAX));
    EXPECT_EQ(state.pos, 0);
}

TEST(ScrollState, SliderActionsAreRequests) {
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderSingleStepSub), SB_LINEUP);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderSingleStepAdd), SB_LINEDOWN);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderPageStepSub), SB_PAGEUP);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderPageStepAdd), SB_PAGEDOWN);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderToMinimum), SB_TOP);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderToMaximum), SB_BOTTOM);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderMove), SB_THUMBTRACK);
    EXPECT_EQ(ScrollRequestFromSliderAction(QAbstractSlider::SliderNoAction), -1);
}

TEST(ImagePlacement, WhereAPictureIsDrawn) {
    const struct {
        const char* name;
        int w, h, cw, ch, ox, oy;
        QRect source, target;
    } cases[] = {
        // Wider than the window: fx 2.857 > fy 2, 350 rows high.
        {"2000 x 1000 in 700 x 500", 2000, 1000, 700, 500, 0, 0, {0, 0, 2000, 1000}, {1, 76, 698, 348}},
        // Taller: 261 columns wide.
        {"1000 x 2000 in 704 x 522", 1000, 2000, 704, 522, 0, 0, {0, 0, 1000, 2000}, {222, 1, 259, 520}},
        {"300 x 200 centred", 300, 200, 700, 500, 0, 0, {0, 0, 300, 200}, {200, 150, 300, 200}},
        {"exactly the window", 700, 500, 700, 500, 0, 0, {0, 0, 700, 500}, {0, 0, 700, 500}},
        {"fits, scrolled by one", 300, 200, 700, 500, 1, 1, {1, 1, 299, 199}, {200, 150, 299, 199}},
        {"a line in a narrow window", 100, 10, 2, 50, 0, 0, {0, 0, 100, 10}, {1, 26, 1, 1}},
        {"window without width", 2000, 1000, 0, 500, 0, 0, {}, {}},
        {"window without height", 20, 10, 700, 0, 0, 0, {}, {}},
        {"picture without size", 0, 0, 700, 500, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        const ImagePlacement placement = ComputeImagePlacement(c.w, c.h, c.cw, c.ch, c.ox, c.oy);
        EXPECT_EQ(placement.source, c.source) << c.name;
        EXPECT_EQ(placement.target, c.target) << c.name;
    }
}

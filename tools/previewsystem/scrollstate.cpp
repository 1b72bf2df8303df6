#include "tools/previewsystem/scrollstate.h"

#include <QAbstractSlider>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdint>

void ScrollState::SetRange(int low, int high) {
    min = low;
    max = std::max(low, high);
    SetPage(page);
}

void ScrollState::SetPage(int newPage) {
    const int64_t span = int64_t{max} - min + 1;
    page = static_cast<int>(std::clamp<int64_t>(newPage, 0, span));
    SetPos(pos);
}

int ScrollState::MaxPos() const { return std::max(min, max - std::max(page - 1, 0)); }

void ScrollState::SetPos(int newPos) { pos = std::clamp(newPos, min, MaxPos()); }

int ScrollState::Target(int request, int trackPos, int pageStep) const {
    switch (request) {
    case SB_LINEUP: return pos > min ? pos - 1 : pos;
    case SB_LINEDOWN: return pos < max ? pos + 1 : pos;
    case SB_PAGEUP: return static_cast<int>(std::max<int64_t>(min, int64_t{pos} - pageStep));
    case SB_PAGEDOWN: return static_cast<int>(std::min<int64_t>(max, int64_t{pos} + pageStep));
    case SB_THUMBTRACK: return trackPos;
    case SB_TOP: return min;
    case SB_BOTTOM: return max;
    default: return pos;
    }
}

int ScrollRequestFromSliderAction(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
    case QAbstractSlider::SliderToMinimum: return SB_TOP;
    case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
    case QAbstractSlider::SliderMove: return SB_THUMBTRACK;
    default: return -1;
    }
}

void ApplyScrollState(QScrollBar* bar, const ScrollState& state) {
    if (!bar) return;
    const QSignalBlocker blocker(bar);
    bar->setRange(state.min, state.MaxPos());
    bar->setPageStep(std::max(state.page, 1));
    bar->setSingleStep(1);
    bar->setValue(state.pos);
    bar->setEnabled(state.MaxPos() > state.min);
}

#include "gui/support/uiassertrecorder.h"

UiAssertRecorder::UiAssertRecorder() {
    m_previous = SetUiAssertHandler(
        [this](const UiAssertFailure& failure) { m_failures << QString::fromUtf8(failure.condition); });
}

UiAssertRecorder::~UiAssertRecorder() { SetUiAssertHandler(std::move(m_previous)); }

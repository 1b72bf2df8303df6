// Turns failed UI_ASSERT checks into records while it lives: the check is
// logged and the operation goes on, so a test can see the neutral value a
// bad argument gives and that the check fired.
#pragma once

#include <QString>
#include <QStringList>

#include "tools/uiapi/uiassert.h"

class UiAssertRecorder {
public:
    UiAssertRecorder();
    ~UiAssertRecorder();
    UiAssertRecorder(const UiAssertRecorder&) = delete;
    UiAssertRecorder& operator=(const UiAssertRecorder&) = delete;

    [[nodiscard]] int Count() const { return static_cast<int>(m_failures.size()); }
    // The failed conditions, as written in the source.
    [[nodiscard]] const QStringList& Failures() const { return m_failures; }
    void Clear() { m_failures.clear(); }

private:
    UiAssertHandler m_previous;
    QStringList m_failures;
};

// The windows' checks of what their callers pass: an index out of range, a
// null argument, a sort key that does not exist. A failed check is a
// programming error. A debug build stops there; a release build goes on, and
// the operation gives the neutral value its contract names. Tests install a
// handler that records the failure and goes on, so those neutral values are
// tested in every build.
#pragma once

#include <functional>

struct UiAssertFailure {
    const char* condition;
    const char* file;
    int line;
};

using UiAssertHandler = std::function<void(const UiAssertFailure&)>;

// Installs a handler (an empty one restores the default) and returns the
// one it replaces.
UiAssertHandler SetUiAssertHandler(UiAssertHandler handler);
// Reports a failed check to the installed handler.
void UiAssertFailed(const char* condition, const char* file, int line);

// True when the condition holds; otherwise reports it and is false, so the
// caller goes on to its neutral value:
//   if (!UI_ASSERT(index >= 0 && index < count)) return 2;
#define UI_ASSERT(condition) \
    (static_cast<bool>(condition) ? true : (UiAssertFailed(#condition, __FILE__, __LINE__), false))

// Long work runs on a worker thread while the calling (UI) thread waits in a
// loop that keeps the windows alive. The engine knows no window system: the
// windows install a pump that dispatches their pending events; tests install
// none. A quit request seen by the pump is remembered and passed on after the
// wait, never swallowed.
#pragma once

#include <atomic>
#include <functional>

// Dispatches pending window events once; returns false when the user asked
// to quit while it ran.
using MessagePump = std::function<bool()>;

void SetMessagePump(MessagePump pump);
// Runs the installed pump once (nothing without one); false on a quit request.
bool PumpPendingMessages();
// Whether a quit request arrived during a wait and is still to be acted on.
bool IsQuitRequested();
void ClearQuitRequest();

// Starts work on a std::thread and, on the calling thread, pumps messages and
// sleeps sleepMs per turn until the work is done; then joins it. A quit
// request does not cut the work short (stops are cooperative flags the work
// polls); it is remembered for the caller.
void RunWorkerAndWait(const std::function<void()>& work, int sleepMs);
// The same; false, with nothing run, when no thread could be started.
[[nodiscard]] bool TryRunWorkerAndWait(const std::function<void()>& work, int sleepMs);

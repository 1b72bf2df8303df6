// Long work started from a window. The handler that starts it stays on the
// GUI thread and waits in TryRunWorkerAndWait (or in an engine call that
// waits so, such as a scan or a tree build); the Qt pump installed here turns
// the windows' events over once per turn of that wait, so they stay painted
// and the pane's buttons work.
//
// A CWorkScope lives around such a wait. It sets the state store's work
// state, disables the page host's buttons that could free what the worker
// uses, and says how to stop the work should the user quit meanwhile:
//
//   CWorkScope work(WORK_STATE_SEARCHING, [pane] { pane->StopForQuit(); });
//   m_searchMachine->Search(pane, range);
//   if (work.QuitRequested()) return;  // the window closes: touch nothing more
//
// A quit confirmed during the wait runs the stop of every open scope (work
// without one, a tree build or a load, is waited for), and the pump then
// answers false, which the engine remembers. The wait ends with the worker
// joined; the scope sees the request, clears it and only then closes the main
// window. No thread is ever killed.
#pragma once

#include <functional>

#include "device/database.h"

class CWorkScope {
public:
    // Installs the Qt pump for every wait of the engine; the program's start
    // and the window tests call it once.
    static void InstallMessagePump();

    // Work that runs in the given work state.
    explicit CWorkScope(WorkState state, std::function<void()> stopForQuit = {});
    // Work that leaves the work state as it is (an extraction for a preview).
    explicit CWorkScope(std::function<void()> stopForQuit = {});
    // Restores the work state and, when the last scope goes, the buttons;
    // closes the main window when a quit was confirmed during the wait.
    ~CWorkScope();
    CWorkScope(const CWorkScope&) = delete;
    CWorkScope& operator=(const CWorkScope&) = delete;

    // After the wait: whether the user confirmed quitting during it. The
    // handler then returns at once.
    [[nodiscard]] bool QuitRequested() const;

    // Whether a handler waits for work now.
    [[nodiscard]] static bool IsWorking();
    // The user confirmed quitting while work runs: stops every open scope's
    // work and makes the pump report the quit.
    static void RequestQuit();

private:
    void Open();

    std::function<void()> m_stopForQuit;
    bool m_setState = false;
    WorkState m_previousState = WORK_STATE_READY;
};

// Keeps the windows alive for ms milliseconds (nothing for ms <= 0); without
// userInput, clicks and keys wait until after.
void WaitWithEvents(int ms, bool userInput = true);

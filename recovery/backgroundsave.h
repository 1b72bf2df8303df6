// The background save of a fresh result: the page chain is written to this
// run's saved-scan file on a thread of its own while the user goes on
// working. The save reads the pages, the result tree, the controllers and the
// carved-file list, so it is a job the program owns: every path that frees
// any of them (Back, Home, Reset, a load, quitting) calls Stop first, which
// asks the save to stop and waits for its thread. A stopped save leaves no
// file behind.
//
// The save reads no check state (the saved records carry none and the root's
// selected count and bytes are written as zero), so ticking files while it
// runs needs neither a snapshot nor atomics. What it reads must be complete
// before Start: the tree built and its totals counted.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "device/database.h"
#include "filesystem/callback.h"

class ISavedPage;

class CBackgroundSave {
public:
    // The one job of the program (one save at a time, one writer).
    static CBackgroundSave& GetInstance();

    ~CBackgroundSave();
    CBackgroundSave(const CBackgroundSave&) = delete;
    CBackgroundSave& operator=(const CBackgroundSave&) = delete;

    // Stops a save still running, then saves the chain ending at page in
    // the given scan mode on a new thread. False when no thread could start.
    bool Start(ISavedPage* page, ScanMode mode);
    // Asks a running save to stop and waits for its thread; returns at once
    // when none runs. UI thread.
    void Stop();
    // Whether a save started and has not ended yet.
    [[nodiscard]] bool IsRunning() const;
    // The last save that ended: 1 saved, 0 not (or stopped).
    [[nodiscard]] int GetResult() const { return m_result.load(); }

private:
    CBackgroundSave();

    // Hands the stop request to the pages as the callback's Poll.
    class StopCallback : public iCallback {
    public:
        explicit StopCallback(const std::atomic<int>& stop) : m_stop(stop) {}
        void Begin(const std::string&, int) override {}
        void Step(int) override {}
        void SetPos(int, int) override {}
        void End() override {}
        int Poll() override { return m_stop.load(); }

    private:
        const std::atomic<int>& m_stop;
    };

    void SaveThreadProc(ISavedPage* page, ScanMode mode);

    mutable std::mutex m_lock;  // Start and Stop
    std::thread m_thread;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_done{0};
    std::atomic<int> m_result{0};
    StopCallback m_stopCallback{m_stop};
};

// Starts the background save of the chain ending at page in the state
// store's scan mode; m_backgroundSaveStarted is 0 while it starts, then 1.
void SaveResultFileAsync(ISavedPage* page);

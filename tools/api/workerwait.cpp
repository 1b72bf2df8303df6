#include "tools/api/workerwait.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
std::mutex g_pumpLock;
MessagePump g_pump;
std::atomic<bool> g_quitRequested{false};
}  // namespace

void SetMessagePump(MessagePump pump) {
    std::lock_guard<std::mutex> lock(g_pumpLock);
    g_pump = std::move(pump);
}

bool PumpPendingMessages() {
    MessagePump pump;
    {
        std::lock_guard<std::mutex> lock(g_pumpLock);
        pump = g_pump;
    }
    if (!pump) return true;
    if (!pump()) {
        g_quitRequested = true;
        return false;
    }
    return true;
}

bool IsQuitRequested() { return g_quitRequested; }

void ClearQuitRequest() { g_quitRequested = false; }

void RunWorkerAndWait(const std::function<void()>& work, int sleepMs) {
    std::atomic<int> done{0};
    std::thread worker([&] {
        work();
        done = 1;
    });
    while (!done) {
        PumpPendingMessages();
        if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        else std::this_thread::yield();
    }
    worker.join();
}

bool TryRunWorkerAndWait(const std::function<void()>& work, int sleepMs) {
    try {
        RunWorkerAndWait(work, sleepMs);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// A device that logs every read it passes on, with whether it came from the
// thread that made the device or from another (a scan's reader). Its reads can
// sleep a moment each, as a disk's do (a scan reads ahead only then). Reads
// from other threads that touch chosen sectors can be held until the test
// lets them go, so that a test can act while a read ahead is in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "device/idevice.h"

class CReadLogDevice : public iDevice {
public:
    struct Entry {
        uint64_t first;
        uint64_t count;
        bool fromOwner;
        bool operator==(const Entry&) const = default;
        bool operator<(const Entry& o) const {
            return first != o.first ? first < o.first : count != o.count ? count < o.count : fromOwner < o.fromOwner;
        }
    };

    explicit CReadLogDevice(iDevice* inner, bool waits = false)
        : m_inner(inner), m_owner(std::this_thread::get_id()), m_waits(waits) {}
    ~CReadLogDevice() override { Release(); }

    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        const bool owner = std::this_thread::get_id() == m_owner;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_log.push_back({first, count, owner});
            m_changed.notify_all();
            if (!owner && first < m_holdEnd && m_holdFirst < first + count) {
                ++m_held;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_holdEnd == 0; });
            }
        }
        if (m_waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_inner->Read(buffer, first, count, bps);
    }
    uint64_t GetSectorCount() override { return m_inner->GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }

    void SetWaits(bool waits) { m_waits = waits; }
    // Holds reads from other threads that touch sectors [first, end).
    void Hold(uint64_t first, uint64_t end) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holdFirst = first;
        m_holdEnd = end;
    }
    // Whether a held read is waiting; gives up after a few seconds so that a
    // read that never comes fails the test instead of hanging it.
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held > 0; });
    }
    // Whether a read of sector first from another thread has begun; gives up
    // as WaitUntilHeld does.
    bool WaitUntilRead(uint64_t first) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this, first] {
            for (const Entry& e : m_log)
                if (e.first == first && !e.fromOwner) return true;
            return false;
        });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_holdEnd = 0;
        }
        m_changed.notify_all();
    }
    std::vector<Entry> Log() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_log;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.clear();
    }

private:
    iDevice* m_inner;
    std::thread::id m_owner;
    std::atomic<bool> m_waits;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_log;
    uint64_t m_holdFirst = 0;
    uint64_t m_holdEnd = 0;  // 0: nothing held
    int m_held = 0;
};

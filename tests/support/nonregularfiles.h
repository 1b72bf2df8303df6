// Files that are not ordinary files, planted under a name the program opens
// (a FIFO, a Unix socket, a device node), and a watchdog that turns an open
// that waits for ever into a failure.
//
//   SpecialFileWatchdog dog({path});   // a FIFO at path is opened for writing
//   const int fd = OpenSomething(path); // if this has not returned in time
//   EXPECT_FALSE(dog.Fired());
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class SpecialFileKind { Fifo, Socket, DeviceNode };

// The kind's name for messages and table rows.
[[nodiscard]] const char* SpecialFileName(SpecialFileKind kind);
// Makes a special file of the kind at path; false with the reason in `why`
// (a device node needs the right to make one).
bool MakeSpecialFile(SpecialFileKind kind, const std::string& path, std::string* why);

// Until it goes, watches the calling thread: when it has not gone after
// `limit`, it opens every FIFO of `fifos` for writing, which ends an open
// waiting there, and Fired() says so. A wait that is not on one of them ends
// the test program with a message.
class SpecialFileWatchdog {
public:
    explicit SpecialFileWatchdog(std::vector<std::string> fifos,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~SpecialFileWatchdog();
    SpecialFileWatchdog(const SpecialFileWatchdog&) = delete;
    SpecialFileWatchdog& operator=(const SpecialFileWatchdog&) = delete;

    [[nodiscard]] bool Fired() const { return m_fired; }

private:
    std::vector<std::string> m_fifos;
    std::vector<int> m_writers;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

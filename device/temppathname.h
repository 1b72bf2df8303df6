// Names of temporary files for previews and thumbnails. They live in a
// private folder of this process (mode 0700, made on first use, removed at
// exit), so no other user can put a link where a name points. Each thread has
// its own current name, so one caller never deletes another's file.
#pragma once

#include <mutex>
#include <string>

class CTempPathNameSignle {
public:
    static CTempPathNameSignle* GetInstance();

    // A new, unused name (prefix "~@!", extension .tmp) that becomes the
    // calling thread's current name; no file exists under it yet. Empty when
    // no private folder could be made.
    std::string GetTempPathName();
    // Deletes the file of the calling thread's current name, if any.
    void DeleteTempFile();
    // The private folder ("" until the first name was asked for).
    [[nodiscard]] std::string GetFolder();

    virtual ~CTempPathNameSignle();
    CTempPathNameSignle(const CTempPathNameSignle&) = delete;
    CTempPathNameSignle& operator=(const CTempPathNameSignle&) = delete;

private:
    CTempPathNameSignle() = default;

    std::mutex m_lock;
    std::string m_folder;
    unsigned long m_next = 1;
};

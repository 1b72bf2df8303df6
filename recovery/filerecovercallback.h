// The progress and cancel interface of a recovery, and the answer a file
// writer gives for one file.
#pragma once

#include <cstdint>

enum RecoverResult : int {
    RECOVER_OK = 0,       // file written whole
    RECOVER_SKIPPED = 1,  // file not written, or written incomplete; the walk goes on
    RECOVER_ABORTED = 2,  // the walk stops: the user cancelled, or the destination is full
};

// Every callback operation answers this once the user has confirmed a cancel.
constexpr int RECOVER_CANCELLED = -1;

// Called on the worker thread that writes the files.
class IFileRecoverCallback {
public:
    virtual ~IFileRecoverCallback() = default;
    virtual int Begin(int fileCount, uint64_t byteCount) = 0;
    virtual int FileDone(unsigned count) = 0;
    virtual int AddBytes(uint64_t count) = 0;
    // Takes back bytes reported beyond a file's size (an encrypted file's rounding).
    virtual int SubtractBytes(unsigned count) = 0;
    virtual int SetCurrentFile(const char* name) = 0;
    // Poll only.
    virtual int Pump() = 0;
};

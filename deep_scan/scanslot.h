// The one scan-or-tree-build slot of the process. The controllers, the NTFS
// finders and the carving size walks keep process-wide buffers, so a second
// scan or tree build must be refused while one runs, never interleaved.
#pragma once

class CScanSlot {
public:
    // Takes the slot when it is free; Held() tells whether it did.
    CScanSlot();
    ~CScanSlot();
    CScanSlot(const CScanSlot&) = delete;
    CScanSlot& operator=(const CScanSlot&) = delete;

    [[nodiscard]] bool Held() const { return m_held; }
    // Whether any scan or tree build holds the slot now.
    [[nodiscard]] static bool IsBusy();

private:
    bool m_held;
};

// Progress of saving and loading a scan, and of totalling a result tree. The
// loading pane implements it; the engine only calls it.
#pragma once

#include <string>

class iCallback {
public:
    virtual ~iCallback() = default;
    virtual void Begin(const std::string& text, int total) = 0;
    virtual void Step(int count) = 0;
    // Moves the bar; the pane throttles unless force is non-zero.
    virtual void SetPos(int position, int force) = 0;
    virtual void End() = 0;
    virtual int Poll() = 0;
};

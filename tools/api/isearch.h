// How a scan or a tree build reports to its progress pane and asks whether the
// user paused or stopped it. The scan thread calls it directly; the pane keeps
// its flags in plain fields that the worker polls once per block.
#pragma once

#include <cstdint>
#include <string>

struct CSearchStatistics;

class iSearch {
public:
    virtual ~iSearch() = default;
    // force: redraw now; otherwise the pane redraws at most once a second.
    virtual void SetProgress(uint64_t position, int force) = 0;
    // Sets the bar's range and clears the pause and stop flags.
    virtual void SetRange(uint64_t low, uint64_t high) = 0;
    virtual int ReservedA() { return 0; }
    [[nodiscard]] virtual bool IsStopped() = 0;
    virtual int ReservedB() { return 0; }
    // Dispatches pending window events; -1 would mean the user cancelled.
    virtual int PumpMessages() = 0;
    virtual void SetInfoText(const std::string& text) = 0;
    [[nodiscard]] virtual bool IsPaused() = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual void GetStatistics(CSearchStatistics* out) = 0;
    virtual void SetStatistics(const CSearchStatistics& statistics) = 0;
};

// The report a recovery run leaves beside the files it wrote when some ticked
// file was not written whole: plain UTF-8 text, one line per file, that
// says what the run's closing message can only count. It names where the
// files went and why the run ended early, counts the ticked files written
// whole, written in part and not written, then lists every file not written
// whole by its path under the output folder with its reason: first those
// the run met, in the order it met them, then those it never reached.
#pragma once

#include <string>

class CRecoverJob;

class CRecoverReport {
public:
    // The report of a run that has ended.
    [[nodiscard]] static std::string Text(const CRecoverJob& job);
};

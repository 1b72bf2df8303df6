/*
 * Packs a scan's kind, local time and info into one labelled line, and takes such a line apart
 * again. Both directions depend on the same labels in the same order, so a change to one needs the
 * matching change to the other. Only the kind decides whether parsing gives a row; the date and
 * the info may stay empty.
 */
#include "recovery/resultdescription.h"

#include <cstdio>

#include "tools/api/irsdata.h"
#include "tools/api/text.h"

std::string MakeResultDescription(bool lostPartitionScan, bool unallocatedArea, const std::tm& when,
                                  const std::string& info) {
    const bool marked = !lostPartitionScan && unallocatedArea;
    const char* kind = lostPartitionScan || unallocatedArea ? kLostPartitionRecoveryText : kLostFileRecoveryText;
    char date[64];
    std::snprintf(date, sizeof date, "%d-%d-%d:%d:%d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                  when.tm_hour, when.tm_min);
    std::string head = std::string("Recovery:") + kind + "Date:" + date + "Info:";
    const std::string tail = marked ? kUnallocatedMarker : "";
    // The labels, kind, date and marker are never cut, only the info. For a marked save with a
    // 12-byte date the head is 54 bytes and the marker 13, which leaves 33 of 100.
    const size_t fixed = head.size() + tail.size();
    const size_t room = fixed < static_cast<size_t>(RS_MAX_DESCRIPTION) ? RS_MAX_DESCRIPTION - fixed : 0;
    return head + CutUtf8(info, room) + tail;
}

std::optional<SavedScanDescription> ParseResultDescription(std::string_view text) {
    constexpr size_t kKindStart = 9;  // just after "Recovery:"
    SavedScanDescription row;
    const size_t p = text.find("Date");
    // A "Date" before byte 9 would make the length wrap, so it gives an empty kind, which is
    // refused below.
    const std::string_view mode =
        p != std::string_view::npos && p >= kKindStart ? text.substr(kKindStart, p - kKindStart) : std::string_view();
    if (mode == kLostPartitionRecoveryText) {
        row.m_resultKind = 1;
    } else if (mode == kLostFileRecoveryText) {
        row.m_resultKind = 0;
    } else {
        return std::nullopt;
    }
    row.m_modeText = std::string(mode);

    const size_t i = text.find("Info:");
    const size_t d = text.find("Date:");
    // For a lost-file text with d = 27 and i = 44, the 12 bytes from 32 on are the date.
    if (i != std::string_view::npos && d != std::string_view::npos && i > d + 5)
        row.m_date = std::string(text.substr(d + 5, i - d - 5));
    if (i != std::string_view::npos) row.m_info = std::string(text.substr(i + 5));

    const size_t marker = row.m_info.find(kUnallocatedMarker);
    if (marker != std::string::npos && marker > 0) {
        row.m_info.resize(marker);
        row.m_modeText = kPartitionRecoveryText;
    }
    return row;
}

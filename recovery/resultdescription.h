// The description in a saved scan's header, which the list of saved scans
// shows: "Recovery:<kind>Date:<y>-<m>-<d>:<h>:<min>Info:<info>", with
// "IsUnAllocated" appended for a lost-file scan of an unallocated area. The
// whole text fits the header's 100 bytes: the info is cut, at a character
// boundary, so that the marker stays at the end.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char kLostFileRecoveryText[] = "Lost File Recovery";
inline constexpr char kLostPartitionRecoveryText[] = "Lost Partition Recovery";
// How the list names a lost-file scan of an unallocated area.
inline constexpr char kPartitionRecoveryText[] = "Partition Recovery";
inline constexpr char kUnallocatedMarker[] = "IsUnAllocated";

// The description of a save at local time `when`. A lost-file scan of an
// unallocated area is saved under the lost-partition kind (it is resumed as a
// whole-disk scan) and carries the marker.
[[nodiscard]] std::string MakeResultDescription(bool lostPartitionScan, bool unallocatedArea, const std::tm& when,
                                                const std::string& info);

// One row of the list of saved scans.
struct SavedScanDescription {
    int m_resultKind = 0;    // 0 lost file, 1 lost partition (the resume's m_partitionResultState)
    std::string m_modeText;  // the kind, or "Partition Recovery" for an unallocated area
    std::string m_date;
    std::string m_info;      // without the marker
};

// Reads a description back; nothing when its kind is neither of the two.
[[nodiscard]] std::optional<SavedScanDescription> ParseResultDescription(std::string_view text);

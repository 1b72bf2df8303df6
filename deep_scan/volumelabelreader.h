// The FAT half of CVolumeLabelReader (declared with its NTFS half in
// filesystem/volumelabelreader.h): the label entry of a FAT root directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "filesystem/volumelabelreader.h"

// Labels are stored in buffers of 100 bytes: at most 99 bytes of text.
inline constexpr size_t kMaxFATLabelBytes = 99;

// The entry rule over a run of directory entries: entries are taken in order;
// the first that is not valid (non-strict) ends the search, deleted entries and
// entries that are not labels are passed over, a label entry that is an end
// marker ends the search, and the first other label entry gives the label.
bool FindFATLabelInEntries(std::span<const uint8_t> entries, std::string& label);

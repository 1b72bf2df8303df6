// The four pages of the wizard. The value is also the index of a page in the
// page host and the number a saved scan stores in its page list, so the
// numbers are fixed.
#pragma once

#include <cstdint>

enum PageType : int32_t {
    PAGE_SCAN_MODE = 0,
    PAGE_DEVICE_LIST = 1,
    PAGE_SELECT_PARTITION = 2,
    PAGE_FILE_FOUND = 3,
};

constexpr int kPageCount = 4;

// What Home undoes, for each page and scan mode.
#include <gtest/gtest.h>

#include "app/page.h"

TEST(PlanHomeSteps, ResetsThePagesThatWereUsedInOrder) {
    using Steps = std::vector<HomeStep>;
    const Steps lostPartition = {HOME_RESET_SELECT_PARTITION, HOME_CLEAR_CANDIDATES, HOME_DELETE_SEARCH_MACHINE,
                                 HOME_RESET_DEVICE_LIST};
    Steps foundAfterPartitions = {HOME_RESET_FILE_FOUND};
    foundAfterPartitions.insert(foundAfterPartitions.end(), lostPartition.begin(), lostPartition.end());
    const Steps foundAfterFiles = {HOME_RESET_FILE_FOUND, HOME_RESET_DEVICE_LIST};
    struct Row {
        const char* name;
        PageType page;
        ScanMode mode;
        int resumedKind;
        Steps steps;
    };
    const Row rows[] = {
        {"first page", PAGE_SCAN_MODE, SCAN_MODE_LOST_FILE, 0, {}},
        {"device list", PAGE_DEVICE_LIST, SCAN_MODE_LOST_PARTITION, 0, {HOME_RESET_DEVICE_LIST}},
        {"device list of saved scans", PAGE_DEVICE_LIST, SCAN_MODE_RESULT_LIST, 0, {HOME_RESET_DEVICE_LIST}},
        {"select partition", PAGE_SELECT_PARTITION, SCAN_MODE_LOST_PARTITION, 0, lostPartition},
        {"resumed select partition", PAGE_SELECT_PARTITION, SCAN_MODE_RESULT_LIST, 1, lostPartition},
        {"files of a lost-file scan", PAGE_FILE_FOUND, SCAN_MODE_LOST_FILE, 0, foundAfterFiles},
        {"files of lost partitions", PAGE_FILE_FOUND, SCAN_MODE_LOST_PARTITION, 2, foundAfterPartitions},
        // A resumed scan resets the pages its kind of scan used.
        {"files of a resumed lost-file scan", PAGE_FILE_FOUND, SCAN_MODE_RESULT_LIST, 0, foundAfterFiles},
        {"files of a resumed lost-partition scan", PAGE_FILE_FOUND, SCAN_MODE_RESULT_LIST, 1, foundAfterPartitions},
    };
    for (const Row& r : rows) EXPECT_EQ(PlanHomeSteps(r.page, r.mode, r.resumedKind), r.steps) << r.name;
}

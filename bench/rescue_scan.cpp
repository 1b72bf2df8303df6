// One whole deep scan of an image file as a fresh process, as a user's run
// starts with nothing allocated: for timing a run from outside (CPU time,
// peak memory) beside other tools on the same file.
//   build/bench/rescue_scan IMAGE [all|fat|ntfs|raw] [always]
// "always" reads the next block ahead even from memory, which the scan does
// only while reads wait. Prints what it found; exit status 0 when it ran.
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device.h"
#include "imagescan.h"
#include "platform/disks.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "always") != 0)) {
        std::fprintf(stderr, "usage: %s IMAGE [all|fat|ntfs|raw] [always]\n", argv[0]);
        return 2;
    }
    ScanControllers which = ScanControllers::kAll;
    if (argc >= 3) {
        const std::string w = argv[2];
        if (w == "fat") which = ScanControllers::kFat;
        else if (w == "ntfs") which = ScanControllers::kNtfs;
        else if (w == "raw") which = ScanControllers::kRaw;
        else if (w != "all") {
            std::fprintf(stderr, "%s: controllers are all, fat, ntfs or raw\n", argv[0]);
            return 2;
        }
    }
    InjectImageAsDisk(argv[1]);
    CDevice disk(0);
    if (disk.GetSectorCount() == 0) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    const ImageScanResult r =
        ScanDisk(disk, which, argc == 4 ? ReadAheadMode::kAlways : ReadAheadMode::kWhenReadsWait);
    std::printf("%zu partitions, %zu carved files\n", r.partitions, r.files);
    return r.ran ? 0 : 1;
}

// Whole saved scans through the load driver, as a resume loads them: the page
// list, the device list's identity record matched against a fixed list of
// disks, then the select-partition page's controllers, offered partitions and
// carved files or the file-found page's result tree. A load ends whole or
// fails cleanly; whatever loaded saves and loads again the same. Nothing
// crashes, hangs or leaks. An input is a whole file, or the section payloads
// of one written into a sound file (enginepages::WriteSavedScanInput), so
// that mutations also reach the loaders behind the store's compression.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/recovery/enginepages.h"

namespace {

struct Fixture {
    enginepages::FakeDiskList disks;
    TempDir dir;
    std::string path = dir.File("ts1.rs");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture;  // lives for the process, as the disk list does
    if (!enginepages::WriteSavedScanInput(fixture->disks, fixture->path, data, size)) return 0;

    enginepages::Host host(fixture->disks);
    const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(host, fixture->path.c_str(), false);
    if (!outcome.consistent) __builtin_trap();
    return 0;  // the host frees what loaded

}

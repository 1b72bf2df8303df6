// Planted-files images for carving: the manifests beside them, a scan of an
// image through the scan driver, and SHA-256 (support/sha256.h) to compare carved bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "filesystem/rawfileinfolist.h"
#include "scanfakes.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"

namespace carving {

struct Planted {
    uint64_t offset;
    uint64_t length;
    std::string name;
    std::string sha256;
};

// One line per planted file: byte offset, length, name, sha256.
inline std::vector<Planted> ReadManifest(const std::string& fixture) {
    std::ifstream in(FixturePath(fixture));
    std::vector<Planted> out;
    Planted p;
    while (in >> p.offset >> p.length >> p.name >> p.sha256) out.push_back(p);
    return out;
}

// Carves a whole device the way a raw scan does: the scan driver with the RAW
// controller alone. Answers whether the scan ran to its end.
inline bool CarveDevice(iDevice& device, CRawFileInfoList* list) {
    CRAWSearchController controller;
    controller.SetRawFileList(list);
    CRecordingPane pane;
    CSearchMachine machine;
    machine.SetDevice(&device);
    machine.AddController(&controller);
    return machine.Search(&pane, {}) == 1;
}

}  // namespace carving

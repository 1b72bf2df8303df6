// The real files the content check's tests read: every file planted in the
// carving images (by their manifests; near misses and cut samples left out)
// and every file of checkfiles/, made by Debian's tools
// (tests/fixtures/make-images.sh). A file's extension names its type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/testfiles.h"
#include "tools/api/text.h"

struct RealFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::vector<RealFile> PlantedFiles(const std::string& image, const std::string& manifest) {
    const std::vector<uint8_t> disk = LoadFixture(image);
    std::vector<RealFile> out;
    std::ifstream in(FixturePath(manifest));
    uint64_t offset = 0, size = 0;
    std::string name, sha;
    while (in >> offset >> size >> name >> sha) {
        // Near misses and cut samples are not whole files.
        if (name.rfind("nearmiss.", 0) == 0 || name.rfind("cut", 0) == 0) continue;
        if (offset + size > disk.size()) {
            ADD_FAILURE() << name << " lies past the image";
            continue;
        }
        out.push_back({name, std::vector<uint8_t>(disk.begin() + static_cast<long>(offset),
                                                  disk.begin() + static_cast<long>(offset + size))});
    }
    return out;
}

inline std::vector<RealFile> RealFiles() {
    std::vector<RealFile> out = PlantedFiles("carving/carving.img.gz", "carving/manifest.txt");
    for (RealFile& f : PlantedFiles("carving/more.img.gz", "carving/more-manifest.txt")) out.push_back(std::move(f));
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath("checkfiles"))) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.push_back({entry.path().filename().string(),
                       std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return out;
}

inline std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : ToUpperAscii(name.substr(dot + 1));
}

// Bytes held in memory read as a disk: an image file in a folder of its own
// and a CDevice opened on it, as the listing opens a disk. Tests that
// recover from a fixture read it through this, so that the destination test
// finds a disk under what the recovery reads; a test's folders are off it
// (an image is a disk of its own, whatever file system holds the file).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/device.h"
#include "support/testfiles.h"

class ImageFileDisk {
public:
    explicit ImageFileDisk(const std::vector<uint8_t>& bytes, uint32_t bytesPerSector = 512);
    ImageFileDisk(const ImageFileDisk&) = delete;
    ImageFileDisk& operator=(const ImageFileDisk&) = delete;

    // Open when the image could be written.
    [[nodiscard]] CDevice* Device() const { return m_device.get(); }

private:
    TempDir m_dir;
    std::unique_ptr<CDevice> m_device;
};

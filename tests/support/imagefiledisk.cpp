/*
 * Writes the bytes to a file before making the CDevice that is given its path.
 */
#include "support/imagefiledisk.h"

ImageFileDisk::ImageFileDisk(const std::vector<uint8_t>& bytes, uint32_t bytesPerSector) {
    platform::DiskInfo info;
    info.path = m_dir.File("disk.img");
    info.bytesPerSector = bytesPerSector;
    WriteFileBytes(info.path, bytes);
    m_device = std::make_unique<CDevice>(0, info);
}

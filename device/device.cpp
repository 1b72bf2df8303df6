#include "device/device.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
std::atomic<uint64_t> g_unreadableSectors{0};
thread_local uint64_t t_unreadableSectors = 0;
}

uint64_t GetTotalUnreadableSectors() { return g_unreadableSectors; }

uint64_t GetThreadUnreadableSectors() { return t_unreadableSectors; }

void AddUnreadableSectors(uint64_t count) {
    g_unreadableSectors += count;
    t_unreadableSectors += count;
}

CDevice::CDevice(int diskNumber) : m_diskNumber(diskNumber) {
    if (diskNumber >= 0 && diskNumber <= kMaxDiskNumber) Open();
}

CDevice::~CDevice() { Close(); }

bool CDevice::IsOpen() const { return m_handle.valid(); }

int CDevice::GetDiskNumber() const { return m_diskNumber > 20 ? -1 : m_diskNumber; }

bool CDevice::Open() {
    if (m_diskNumber < 0 || m_diskNumber > kMaxDiskNumber) return false;
    Close();
    const auto disks = platform::ListDisks();
    if (static_cast<size_t>(m_diskNumber) >= disks.size()) {
        m_openError = ENOENT;
        return false;
    }
    m_info = disks[static_cast<size_t>(m_diskNumber)];
    m_sectorCount = 0;  // the disk behind the number may have changed
    m_sizeBytes = 0;
    // The platform keeps one read-only handle per disk for the whole process,
    // so opening the same disk again reuses it.
    m_handle = platform::AcquireDiskHandle(m_info);
    m_openError = m_handle.error;
    return m_handle.valid();
}

bool CDevice::Close() {
    // The shared handle stays open for the process; this device lets go of it.
    m_handle = platform::DiskHandle{};
    return true;
}

bool CDevice::QuerySize() {
    if (!m_handle.valid()) return false;
    uint64_t bytes = 0;
    if (!platform::QueryDeviceBytes(m_handle.fd, &bytes)) return false;
    uint32_t bps = m_info.bytesPerSector;
    if (bps == 0 && !platform::QuerySectorSize(m_handle.fd, &bps)) bps = 512;
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    m_bytesPerSector = bps;
    m_sizeBytes = bytes;
    m_sectorCount = bytes / bps;
    return true;
}

uint64_t CDevice::GetSectorCount() {
    if (m_sectorCount != 0) return m_sectorCount;
    if (!QuerySize()) return 0;
    return m_sectorCount;
}

uint64_t CDevice::GetSizeBytes() {
    GetSectorCount();
    return m_sizeBytes;
}

bool CDevice::GetGeometry(DiskGeometry* geometry) {
    if (!geometry) return false;
    if (GetSectorCount() == 0) return false;
    geometry->bytesPerSector = m_bytesPerSector;
    geometry->tracksPerCylinder = 255;
    geometry->sectorsPerTrack = 63;
    geometry->cylinders = m_sectorCount / (255ull * 63ull);
    return true;
}

bool CDevice::GetDescriptor(StorageDescriptor* descriptor) {
    if (!descriptor) return false;
    *descriptor = StorageDescriptor{};
    if (!IsOpen()) return false;
    descriptor->busType = m_info.busType;
    StorageDescriptor::SetText(descriptor->vendor, m_info.vendor);
    StorageDescriptor::SetText(descriptor->product, m_info.product);
    StorageDescriptor::SetText(descriptor->revision, m_info.revision);
    StorageDescriptor::SetText(descriptor->serial, m_info.serial);
    StorageDescriptor::SetText(descriptor->busName, GetBusName(m_info.busType));
    return true;
}

bool CDevice::Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) {
    if (!buffer || sectorCount == 0 || !IsReadSizeSane(sectorCount, bytesPerSector)) return false;
    if (!m_handle.valid() || GetSectorCount() == 0) return false;
    // Ends are compared in bytes: a caller may read 512-byte units of a 4096-byte disk.
    if (firstSector >= m_sizeBytes / bytesPerSector) return false;
    const uint64_t offset = firstSector * bytesPerSector;
    const uint64_t wanted = sectorCount * bytesPerSector;
    const uint64_t available = m_sizeBytes - offset;
    const uint64_t bytes = wanted < available ? wanted : available;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t whole = bytes / bytesPerSector * bytesPerSector;
    if (!ReadRun(out, offset, whole, bytesPerSector)) return false;
    // Past the end of the disk, the caller gets zeros, never stale bytes.
    if (whole < wanted) std::memset(out + whole, 0, static_cast<size_t>(wanted - whole));
    return true;
}

bool CDevice::ReadRun(uint8_t* out, uint64_t byteOffset, uint64_t bytes, uint32_t bps) {
    int err = 0;
    int64_t got = platform::ReadAt(m_handle, out, static_cast<size_t>(bytes), byteOffset, &err);
    if (got >= 0) {
        if (static_cast<uint64_t>(got) < bytes)  // the device shrank under us
            std::memset(out + got, 0, static_cast<size_t>(bytes - static_cast<uint64_t>(got)));
        return true;
    }
    if (err != EIO && err != ENXIO && err != ENODATA && err != EILSEQ) {
        std::memset(out, 0, static_cast<size_t>(bytes));
        return false;
    }
    // A damaged area: read what can be read, one sector at a time, and give
    // zeros for the rest so that nothing stale is ever parsed.
    uint64_t good = 0;
    for (uint64_t at = 0; at < bytes; at += bps) {
        int64_t one = platform::ReadAt(m_handle, out + at, bps, byteOffset + at, &err);
        if (one == static_cast<int64_t>(bps)) {
            ++good;
        } else {
            std::memset(out + at, 0, bps);
            ++m_unreadableSectors;
            AddUnreadableSectors(1);
        }
    }
    return good != 0;
}

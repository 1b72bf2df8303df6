#include "device/volumemounts.h"

#include <algorithm>

#include "platform/outputdir.h"

CVolumeMounts& CVolumeMounts::GetInstance() {
    static CVolumeMounts instance;
    return instance;
}

void CVolumeMounts::SetVolume(const PartitionStruct* volume, VolumeMountRecord record) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_volumes[volume] = std::move(record);
}

void CVolumeMounts::SetDisk(const CDevice* disk, DiskMountRecord record) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_disks[disk] = std::move(record);
}

VolumeMountRecord CVolumeMounts::GetVolume(const PartitionStruct* volume) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_volumes.find(volume);
    return it == m_volumes.end() ? VolumeMountRecord{} : it->second;
}

DiskMountRecord CVolumeMounts::GetDisk(const CDevice* disk) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_disks.find(disk);
    return it == m_disks.end() ? DiskMountRecord{} : it->second;
}

std::string CVolumeMounts::GetMountPoint(const PartitionStruct* volume) const {
    const VolumeMountRecord r = GetVolume(volume);
    return r.m_mountPoints.empty() ? std::string() : r.m_mountPoints.front();
}

namespace {

bool AnyOf(const std::vector<platform::DeviceNumber>& devices, platform::DeviceNumber own,
           const std::vector<platform::DeviceNumber>& others) {
    for (platform::DeviceNumber d : devices) {
        if (own != 0 && d == own) return true;
        if (std::find(others.begin(), others.end(), d) != others.end()) return true;
    }
    return false;
}

}  // namespace

bool CVolumeMounts::IsPathOnVolume(const std::string& path, const PartitionStruct* volume) const {
    return IsOnVolume(platform::DevicesUnderPath(path), volume);
}

bool CVolumeMounts::IsPathOnDisk(const std::string& path, const CDevice* disk) const {
    return IsOnDisk(platform::DevicesUnderPath(path), disk);
}

bool CVolumeMounts::IsOnVolume(const std::vector<platform::DeviceNumber>& devices,
                               const PartitionStruct* volume) const {
    if (devices.empty()) return false;
    const VolumeMountRecord r = GetVolume(volume);
    return AnyOf(devices, r.m_device, r.m_stacked);
}

bool CVolumeMounts::IsOnDisk(const std::vector<platform::DeviceNumber>& devices, const CDevice* disk) const {
    if (devices.empty()) return false;
    const DiskMountRecord r = GetDisk(disk);
    return AnyOf(devices, r.m_device, r.m_all);
}

void CVolumeMounts::Forget(const PartitionStruct* volume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_volumes.erase(volume);
}

void CVolumeMounts::ForgetDisk(const CDevice* disk) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_disks.erase(disk);
}

void CVolumeMounts::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_volumes.clear();
    m_disks.clear();
}

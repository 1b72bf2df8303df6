#include "device/volumemounts.h"

#include <algorithm>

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

bool CVolumeMounts::IsPathOnVolume(const std::string& path, const PartitionStruct* volume) const {
    platform::DeviceNumber dev = 0;
    if (!platform::DeviceNumberOfPath(path, &dev)) return false;
    const VolumeMountRecord r = GetVolume(volume);
    if (r.m_device != 0 && r.m_device == dev) return true;
    return std::find(r.m_stacked.begin(), r.m_stacked.end(), dev) != r.m_stacked.end();
}

bool CVolumeMounts::IsPathOnDisk(const std::string& path, const CDevice* disk) const {
    platform::DeviceNumber dev = 0;
    if (!platform::DeviceNumberOfPath(path, &dev)) return false;
    const DiskMountRecord r = GetDisk(disk);
    if (r.m_device != 0 && r.m_device == dev) return true;
    return std::find(r.m_all.begin(), r.m_all.end(), dev) != r.m_all.end();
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

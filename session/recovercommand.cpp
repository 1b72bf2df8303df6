#include "session/recovercommand.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "device/database.h"
#include "device/device.h"
#include "device/partitionstruct.h"
#include "device/volumemounts.h"
#include "platform/mountinfo.h"
#include "platform/outputdir.h"
#include "recovery/recoverjob.h"

namespace {

std::string Count(uint64_t n, const char* one, const char* many) {
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 " ", n);
    return text + std::string(n == 1 ? one : many);
}

std::string EndedEarly(int result, const std::string& reason) {
    if (result == 0) {
        if (reason == "destination full") return "The recovery did not start: the destination is full.";
        if (!reason.empty()) return "The recovery did not start: no output folder could be made in the destination.";
        return "The recovery did not start.";
    }
    if (reason == "cancelled") return "The recovery was cancelled.";
    if (reason == "destination full") return "The recovery stopped: the destination is full.";
    if (!reason.empty()) return "The recovery stopped: " + reason + ".";
    return {};
}

// Why the files a run never reached were not written, from its end reason.
std::string NotReachedBecause(const std::string& reason) {
    if (reason == "destination full") return "the destination is full";
    if (reason == "cancelled") return "the recovery was cancelled";
    return reason.empty() ? std::string("the recovery ended first") : reason;
}

// Whether what a destination rests on meets the disk: the block device it
// was opened on (a partition of it, a device stacked on one and a loop
// device over a file on it all lead down to that), what the listing kept of
// it, or the file it reads (an image, or the file behind a loop device)
// behind a loop device under the destination. A disk whose device cannot be
// told is met.
bool RestsOnDisk(const platform::PathFoundation& under, const CDevice* disk, const CVolumeMounts& mounts) {
    const std::optional<platform::DiskIdentity> identity = disk->GetIdentity();
    if (!identity || (identity->device == 0 && mounts.GetDisk(disk).m_device == 0)) return true;
    const bool blockDevice = identity->inode == 0;
    if (blockDevice && std::find(under.devices.begin(), under.devices.end(), identity->device) != under.devices.end())
        return true;
    platform::FileIdentity file{identity->device, identity->inode};
    if (blockDevice && !platform::IdentityOfFile(disk->GetBackingFile(), &file)) file = {};
    if (file.inode != 0 && std::find(under.loopFiles.begin(), under.loopFiles.end(), file) != under.loopFiles.end())
        return true;
    return mounts.IsOnDisk(under.devices, disk);
}

}  // namespace

std::string CRecoverCommand::ResolveDestination(const std::string& path) {
    std::string real;
    return platform::ResolveRealPath(path, &real) ? real : path;
}

bool CRecoverCommand::IsOnSourcePartition(const std::string& path) {
    const CDataBase* db = CDataBase::GetInstance();
    iDevice* source = db->m_currentDevice;
    // The disks the recovery reads, whatever kind of scan found the files.
    const std::vector<CDevice*> disks = DisksUnder(source);
    if (disks.empty()) return true;
    const platform::PathFoundation under = platform::FoundationOfPath(path);
    const CVolumeMounts& mounts = CVolumeMounts::GetInstance();
    for (const CDevice* disk : disks)
        if (RestsOnDisk(under, disk, mounts)) return true;
    // The scanned volume's own record (a device stacked on it) can only add
    // to what its disks refuse.
    const PartitionStruct* volume = db->m_selectedPartition;
    return volume && volume->m_volumeDevice == source && mounts.IsOnVolume(under.devices, volume);
}

CRecoverCommand::Summary CRecoverCommand::Summarize(int result, const CRecoverJob& job) {
    Summary summary;
    std::string text = EndedEarly(result, job.m_endReason);
    auto line = [&text](const std::string& more) {
        if (!text.empty()) text += "\n";
        text += more;
    };
    // Ticked files written in part or not at all: the count of those written
    // whole is then said out of all ticked.
    const bool shortfall =
        job.m_filesIncomplete + job.m_filesSkipped + job.m_filesDiskAway + job.m_filesNotReached != 0;
    if (result != 0) {
        std::string written = Count(job.m_filesRecovered, "file", "files") + " recovered";
        if (shortfall) {
            char of[64];
            std::snprintf(of, sizeof of, "%" PRIu64 " of ", job.m_filesRecovered);
            written = of + Count(job.FilesTicked(), "ticked file", "ticked files") + " recovered";
        }
        if (!job.m_outputPath.empty()) written += " to " + job.m_outputPath;
        line(written + ".");
        // A run that completed an earlier one's folder.
        if (job.m_filesAlreadyThere)
            line(Count(job.m_filesAlreadyThere, "file was", "files were") + " already there from the recovery before.");
    }
    // Not a failing disk: the scanned one is gone or another is in its place.
    if (job.m_filesDiskAway)
        line(Count(job.m_filesDiskAway, "file", "files") +
             " could not be read: the scanned disk is not there (it is gone, or another disk is in its place). "
             "Put the scanned disk back and recover again, or scan again.");
    if (job.m_filesIncomplete) line(Count(job.m_filesIncomplete, "file", "files") + " recovered in part.");
    if (job.m_filesSkipped) line(Count(job.m_filesSkipped, "file", "files") + " could not be recovered.");
    if (job.m_filesNotReached)
        line(Count(job.m_filesNotReached, "file was", "files were") + " not written: " + NotReachedBecause(job.m_endReason) +
             ".");
    if (job.m_efsRawFiles)
        line(Count(job.m_efsRawFiles, "encrypted file", "encrypted files") + " saved as raw streams (.efsraw).");
    if (job.m_foldersFailed)
        line(Count(job.m_foldersFailed, "folder", "folders") +
             " could not be made; their files are in \"Path Abnormal Files\".");
    // The first issues by path, a file the run's end cut short first: it is
    // the one a person may take for whole.
    std::vector<const RecoverIssue*> issues;
    for (const RecoverIssue& issue : job.GetIssues()) issues.push_back(&issue);
    std::stable_partition(issues.begin(), issues.end(), [](const RecoverIssue* issue) { return issue->cut; });
    for (size_t i = 0; i < issues.size() && i < kIssuesShown; ++i) line(issues[i]->path + ": " + issues[i]->reason);
    if (issues.size() > kIssuesShown) line("... and " + Count(issues.size() - kIssuesShown, "more", "more") + ".");
    // Where every one of them can be read: beside the files, in the folder
    // the first line named.
    const std::string& report = job.m_reportName;
    if (!report.empty() && job.m_reportError.empty())
        line("Every file not written whole is listed in \"" + report + "\" in that folder.");
    else if (!report.empty())
        line("The list of files not written whole, \"" + report + "\" in that folder, is cut short: " +
             job.m_reportError + ".");
    else if (!job.m_reportError.empty())
        line("The list of files not written whole could not be saved: " + job.m_reportError + ".");
    summary.complete = result != 0 && job.m_endReason.empty() && !shortfall && job.m_efsRawFiles == 0 &&
                       job.m_foldersFailed == 0;
    summary.text = text;
    return summary;
}

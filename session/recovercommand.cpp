#include "session/recovercommand.h"

#include <cinttypes>
#include <cstdio>

#include "device/database.h"
#include "device/devicestruct.h"
#include "device/volumemounts.h"
#include "platform/mountinfo.h"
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

}  // namespace

std::string CRecoverCommand::ResolveDestination(const std::string& path) {
    std::string real;
    return platform::ResolveRealPath(path, &real) ? real : path;
}

bool CRecoverCommand::IsOnSourcePartition(const std::string& path) {
    const CDataBase* db = CDataBase::GetInstance();
    if (db->m_skipSourceCheck) return false;
    const ScanMode mode = db->m_scanMode;
    const bool lostPartition =
        mode == SCAN_MODE_LOST_PARTITION || (mode == SCAN_MODE_RESULT_LIST && db->m_partitionResultState == 1);
    const bool lostFile =
        mode == SCAN_MODE_LOST_FILE || (mode == SCAN_MODE_RESULT_LIST && db->m_partitionResultState == 0);
    const CVolumeMounts& mounts = CVolumeMounts::GetInstance();
    if (lostPartition) {
        const CDevice* disk = db->m_selectedDevice ? db->m_selectedDevice->m_disk : nullptr;
        return !disk || mounts.IsPathOnDisk(path, disk);
    }
    if (lostFile) {
        const PartitionStruct* volume = db->m_selectedPartition;
        return !volume || mounts.IsPathOnVolume(path, volume);
    }
    return false;
}

CRecoverCommand::Summary CRecoverCommand::Summarize(int result, const CRecoverJob& job) {
    Summary summary;
    std::string text = EndedEarly(result, job.m_endReason);
    auto line = [&text](const std::string& more) {
        if (!text.empty()) text += "\n";
        text += more;
    };
    if (result != 0) {
        std::string written = Count(job.m_filesRecovered, "file", "files") + " recovered";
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
    if (job.m_efsRawFiles)
        line(Count(job.m_efsRawFiles, "encrypted file", "encrypted files") + " saved as raw streams (.efsraw).");
    if (job.m_foldersFailed)
        line(Count(job.m_foldersFailed, "folder", "folders") +
             " could not be made; their files are in \"Path Abnormal Files\".");
    const auto& issues = job.GetIssues();
    for (size_t i = 0; i < issues.size() && i < kIssuesShown; ++i) line(issues[i].path + ": " + issues[i].reason);
    if (issues.size() > kIssuesShown) line("... and " + Count(issues.size() - kIssuesShown, "more", "more") + ".");
    summary.complete = result != 0 && job.m_endReason.empty() && job.m_filesIncomplete == 0 &&
                       job.m_filesSkipped == 0 && job.m_filesDiskAway == 0 && job.m_efsRawFiles == 0 &&
                       job.m_foldersFailed == 0;
    summary.text = text;
    return summary;
}

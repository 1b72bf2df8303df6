/*
 * Builds the report text from the counters, the issues and the end reason that an ended job holds.
 * It only reads the job, and it writes no file itself. The counts come first; then one pass over
 * the issues sorts them into two lists, and the paths never reached join the second. A list that
 * stays empty gets no heading.
 */
#include "recovery/recoverreport.h"

#include <cinttypes>
#include <cstdio>

#include "recovery/recoverjob.h"

namespace {

// A uint64_t has at most 20 digits, so with the space and the terminator 22 of the 32 bytes are
// used. The caller's text is joined afterwards and may have any length.
std::string Count(uint64_t n, const char* what) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 " ", n);
    return text + std::string(what);
}

}  // namespace

std::string CRecoverReport::Text(const CRecoverJob& job) {
    std::string text = "Recovery report\n\n";
    if (!job.m_outputPath.empty()) text += "Recovered to: " + job.m_outputPath + "\n";
    if (!job.m_endReason.empty()) text += "Ended early: " + job.m_endReason + "\n";
    text += "\n";

    // Three counters make one figure: 2, 1 and 4 give "7 not written".
    const uint64_t notWritten = job.m_filesSkipped + job.m_filesDiskAway + job.m_filesNotReached;
    text += Count(job.FilesTicked(), job.FilesTicked() == 1 ? "ticked file:\n" : "ticked files:\n");
    text += "  " + Count(job.m_filesRecovered, "written whole\n");
    if (job.m_efsRawFiles) text += "  " + Count(job.m_efsRawFiles, "encrypted, saved as raw streams (.efsraw)\n");
    if (job.m_filesAlreadyThere) text += "  " + Count(job.m_filesAlreadyThere, "already there from the recovery before\n");
    text += "  " + Count(job.m_filesIncomplete, "written in part\n");
    text += "  " + Count(notWritten, "not written\n");
    if (job.m_foldersFailed)
        text += Count(job.m_foldersFailed, job.m_foldersFailed == 1 ? "folder" : "folders") +
                " could not be made; their files are in \"Path Abnormal Files\".\n";

    // The files kept in part, then those not written: the run's issues in
    // the order it met them, then the files it never reached.
    const auto& issues = job.GetIssues();
    std::string inPart;
    std::string notWrittenList;
    // The conditional yields a reference to one of the two strings, so each issue is appended in
    // place.
    for (const RecoverIssue& issue : issues)
        (issue.incomplete ? inPart : notWrittenList) += issue.path + ": " + issue.reason + "\n";
    const std::string ended = "not written: " + job.m_endReason;
    for (const std::string& path : job.GetNotReached()) notWrittenList += path + ": " + ended + "\n";
    if (!inPart.empty()) text += "\nWritten in part, by path under the output folder:\n" + inPart;
    if (!notWrittenList.empty()) text += "\nNot written, by the path each would have had:\n" + notWrittenList;
    return text;
}

#include "session/previewcommand.h"

#include "device/database.h"
#include "device/temppathname.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "platform/files.h"
#include "platform/outputdir.h"
#include "recovery/recoverjob.h"

namespace {

constexpr const char* kCopyFolderName = "preview";

ExtractOutcome CopyWithRecoverJob(CNode* node, const std::string& path) {
    iDevice* device = CDataBase::GetInstance()->m_currentDevice;
    if (!device || !node) return {};
    CRecoverJob job;
    job.RecoverSingleFile(nullptr, device, node, path.c_str(), 1, kPreviewPictureRequest);
    return job.TakeExtractOutcome();
}

}  // namespace

// Matches the reason exactly; an unlisted one gives an empty string, so the copy is shown without
// a notice.
std::string PreviewCautionFor(const std::string& reason) {
    if (reason == kReasonFirstClusterGuessed)
        return "The start of this file on the disk was guessed: what is shown may be another file's.";
    if (reason == kReasonOverwritten)
        return "A newer file was written over this one: what is shown may be the newer file's.";
    if (reason == kReasonClustersClaimed)
        return "Another deleted file was found in the same place on the disk: what is shown may be that file's.";
    if (reason == kReasonNotConfirmed)
        return "This file's content could not be confirmed as its own: what is shown may be another file's.";
    if (reason == kReasonChainDamaged)
        return "Where this file lies on the disk was guessed: parts of what is shown may be other files'.";
    if (reason == kReasonSizeUnknown)
        return "Where this file ends was not found: its end may be missing, or its last part may be another "
               "file's.";
    if (reason == kReasonCarvedNotConfirmed)
        return "This file could not be confirmed whole: parts of what is shown may be missing, or be another "
               "file's.";
    if (reason == kReasonDoubtfulMember)
        return "Part of this file was read from a dynamic disk whose database is older than its group's: "
               "it may be another file's.";
    return {};
}

CPreviewCommand::CPreviewCommand(PreviewExtractor extractor)
    : m_extractor(extractor ? std::move(extractor) : PreviewExtractor(CopyWithRecoverJob)) {}

// Checks only the profile, so it costs no copying. Encryption is tested before size, so a large
// encrypted file gets the encrypted picture. A field the profile doesn't mark valid is never used
// to refuse a file. A size of exactly 41943040 bytes still passes; one byte more is too large.
void CPreviewCommand::GetPreviewFailureImage(const CNode* node) {
    m_failureImage.clear();
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile) {
        m_failureImage = kPreviewFailureError;
        return;
    }
    const int fields = profile->GetValidFields();
    // Without attributes nothing more is known: try it.
    if (!(fields & PROFILE_FIELD_ATTRIBUTES)) return;
    if (profile->GetAttributes() & FILE_ATTRIBUTE_ENCRYPTED_MARK) {
        m_failureImage = kPreviewFailureEncrypted;
        return;
    }
    if (!(fields & PROFILE_FIELD_SIZE)) return;
    if (profile->GetSize() > kMaxPreviewBytes) m_failureImage = kPreviewFailureTooLarge;
}

void CPreviewCommand::OpenFile(CNode* node, int index, bool hasPrevious, bool hasNext) {
    m_currentNode = node;
    m_currentIndex = index;
    m_hasPrevious = hasPrevious ? 1 : 0;
    m_hasNext = hasNext ? 1 : 0;
    m_previewCaution.clear();
    m_previewPicture = DecodedPicture{};
    GetPreviewFailureImage(node);
    if (!m_failureImage.empty()) {
        m_previewPath = m_failureImage;
        return;
    }
    // Direction 2 never touches the list, so null is fine here.
    PreviewFile(2, nullptr);
}

void CPreviewCommand::PreviewFile(int direction, IPreviewFileList* list) {
    m_failureImage.clear();
    m_previewCaution.clear();
    m_previewPicture = DecodedPicture{};
    if (direction == 0 || direction == 1) {
        if (!list) return;
        CNode* node = direction == 0 ? list->GetPreviousFile(m_currentIndex) : list->GetNextFile(m_currentIndex);
        if (!node) return;
        m_currentNode = node;
        // The index is read back because the walk can skip folders: from 3, with a folder at 4,
        // the next file is 5, and the neighbour flags must be asked for 5.
        m_currentIndex = list->GetCurrentIndex();
        m_hasPrevious = list->HasPreviousFile(m_currentIndex) ? 1 : 0;
        m_hasNext = list->HasNextFile(m_currentIndex) ? 1 : 0;
        GetPreviewFailureImage(node);
        if (!m_failureImage.empty()) {
            m_previewPath = m_failureImage;
            return;
        }
    } else if (direction != 2) {
        return;
    }
    CopyCurrentNode();
}

void CPreviewCommand::CopyCurrentNode() {
    const iProfile* profile = m_currentNode ? m_currentNode->GetProfile() : nullptr;
    const std::string folder = GetCopyFolder();
    if (!profile || folder.empty()) {
        m_previewPath = kPreviewFailureError;
        return;
    }
    const std::string path = folder + "/" + MakeSafePathComponent(profile->GetName());
    ExtractOutcome copy = m_extractor(m_currentNode, path);
    // Bytes that were all read are enough to show the copy even if it isn't whole; only then is
    // the reason turned into a caution.
    if (copy.whole || copy.bytesRead) {
        m_previewPath = path;
        if (!copy.whole) m_previewCaution = PreviewCautionFor(copy.reason);
        m_previewPicture = std::move(copy.picture);
        return;
    }
    m_previewPath = copy.diskAway ? kPreviewFailureDiskAway : kPreviewFailureError;
}

std::string CPreviewCommand::GetCopyFolder() {
    CTempPathNameSignle* temp = CTempPathNameSignle::GetInstance();
    std::string folder = temp->GetFolder();
    if (folder.empty()) {
        // The private folder is made with the first temporary name.
        (void)temp->GetTempPathName();
        folder = temp->GetFolder();
    }
    if (folder.empty()) return {};
    const int top = platform::OpenDirectoryPath(folder);
    if (top < 0) return {};
    (void)platform::MakeChildDirectory(top, kCopyFolderName);
    // The result of making the folder is ignored because it may exist from an earlier preview;
    // being able to open it decides. Both descriptors serve only this check and are closed before
    // the path is returned.
    const int copies = platform::OpenChildDirectory(top, kCopyFolderName);
    platform::CloseFile(top);
    if (copies < 0) return {};
    platform::CloseFile(copies);
    return folder + "/" + kCopyFolderName;
}

void CPreviewCommand::RemoveCopies() {
    const std::string folder = CTempPathNameSignle::GetInstance()->GetFolder();
    // An empty name means no temporary folder was made, so there is nothing to remove. Without
    // this test the path would become "/preview", at the root of the file system.
    if (!folder.empty()) platform::RemoveTree(folder + "/" + kCopyFolderName);
}

// The preview command of the file-found page, without drawing: which picture
// stands in for a file that cannot be previewed, stepping to the previous or
// next file of the page's list, and the copy of a file that the preview
// dialog shows.
//
// Copies go to "preview" in the process's private temporary folder (mode
// 0700, removed at exit), under the entry's name made into one safe path
// component: a name from the disk can neither leave that folder nor meet a
// link planted by someone else. A copy of the same name replaces the last
// one; the page removes them all when it is reset.
//
// A copy whose bytes were all read is shown, also when the tree could only
// guess where they lie (a first cluster guessed, clusters a newer file took,
// a chain that had to be guessed); m_previewCaution then says so in plain
// words, for the dialog's notice line. A copy whose bytes could not be read
// shows a picture in its place, never what the path held before: "the
// scanned disk is not there" when it is gone or another disk is in its
// place, "could not be read" otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "recovery/recoverjob.h"

class CNode;

// The page's current file list, as the preview walks it.
class IPreviewFileList {
public:
    virtual ~IPreviewFileList() = default;
    // The first file before or after index (folders skipped), null when
    // there is none; the list's current index follows the walk.
    virtual CNode* GetPreviousFile(int index) = 0;
    virtual CNode* GetNextFile(int index) = 0;
    [[nodiscard]] virtual int GetCurrentIndex() const = 0;
    [[nodiscard]] virtual bool HasPreviousFile(int index) const = 0;
    [[nodiscard]] virtual bool HasNextFile(int index) const = 0;
    // Entries that are not folders.
    [[nodiscard]] virtual int CountFiles() const = 0;
};

// Writes the content of node to path, replacing an older file there, and
// tells what it wrote. The outcome's picture, where the file's check drew
// one, is shown instead of decoding the file again.
using PreviewExtractor = std::function<ExtractOutcome(CNode* node, const std::string& path)>;

// What the preview asks of an extraction besides the file: the picture the
// check of a deleted JPEG decodes anyway, at its own size (no scale of
// libjpeg's reaches this side), as the preview shows it; four bytes a pixel,
// which the view takes as they are.
inline constexpr ExtractRequest kPreviewPictureRequest{std::numeric_limits<int>::max(), true};

// The pictures shown instead of a preview, by the names the windows use.
inline constexpr const char* kPreviewFailureError = "res//failure_error.bmp";
inline constexpr const char* kPreviewFailureEncrypted = "res//failure_encrypted.bmp";
inline constexpr const char* kPreviewFailureTooLarge = "res//preview_failure.bmp";
inline constexpr const char* kPreviewFailureDiskAway = "res//failure_disk.bmp";

// What the notice line says of a copy read from a layout the tree guessed
// (the reason ExtractOutcome gives); empty for any other reason.
[[nodiscard]] std::string PreviewCautionFor(const std::string& reason);

class CPreviewCommand {
public:
    // Larger files are not copied for a preview (40 MiB).
    static constexpr int64_t kMaxPreviewBytes = 41943040;

    // Without an extractor, CRecoverJob::RecoverSingleFile copies from
    // CDataBase::m_currentDevice on a worker, waiting with the message pump.
    explicit CPreviewCommand(PreviewExtractor extractor = {});

    // Sets m_failureImage to the picture shown instead of the node's
    // preview, or empties it when the file can be previewed.
    void GetPreviewFailureImage(const CNode* node);

    // A file opened from the list: the page has chosen node, its index and
    // its neighbours; prepares m_previewPath (a failure picture or a copy).
    void OpenFile(CNode* node, int index, bool hasPrevious, bool hasNext);
    // Direction 0 steps to the previous file of list, 1 to the next (with
    // none, nothing changes); 2 copies the current one again.
    void PreviewFile(int direction, IPreviewFileList* list);

    // The folder copies go to, made on first use; empty when it cannot be.
    [[nodiscard]] static std::string GetCopyFolder();
    // Removes every copy.
    static void RemoveCopies();

    std::string m_previewPath;
    std::string m_failureImage;
    // Set with a copy read from a guessed layout: why it may not show this
    // file (PreviewCautionFor); empty otherwise.
    std::string m_previewCaution;
    // The picture the copy's check drew of m_previewPath (a deleted JPEG's);
    // empty when none was, or once the view took it.
    DecodedPicture m_previewPicture;
    CNode* m_currentNode = nullptr;
    int m_currentIndex = 0;
    int m_hasPrevious = 1;
    int m_hasNext = 1;

private:
    // Copies the current node; m_previewPath becomes the copy or, when its
    // bytes could not be read, the picture that says why.
    void CopyCurrentNode();

    PreviewExtractor m_extractor;
};

#include "tools/uiapi/artcatalog.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kWhite = 0xFFFFFF;

constexpr ArtEntry B(int id, int w, int h, const char* shows, uint32_t key = kNoColourKey) {
    return {ArtKind::Bitmap, id, nullptr, w, h, key, shows};
}
constexpr ArtEntry I(int id, const char* shows) { return {ArtKind::Icon, id, nullptr, 32, 32, kNoColourKey, shows}; }
constexpr ArtEntry F(const char* name, const char* shows) {
    return {ArtKind::Fallback, 0, name, 32, 32, kNoColourKey, shows};
}
constexpr ArtEntry R(const char* name, int w, int h, const char* shows) {
    return {ArtKind::ResFile, 0, name, w, h, kNoColourKey, shows};
}

constexpr auto kCatalog = std::to_array<ArtEntry>({
    // Page host buttons: the word on a 114 x 28 button, normal and hover.
    B(130, 114, 28, "Back, hover"),
    B(131, 114, 28, "Back"),
    B(132, 114, 28, "Scan"),
    B(133, 114, 28, "Scan, hover"),
    B(176, 114, 28, "Delete, hover"),
    B(177, 114, 28, "Delete"),
    B(192, 114, 28, "Home, hover"),
    B(193, 114, 28, "Support, hover"),
    B(195, 114, 28, "Home"),
    B(197, 114, 28, "Support"),
    B(198, 114, 28, "Refresh"),
    B(199, 114, 28, "Refresh, hover"),
    B(254, 114, 28, "Recover"),
    B(256, 114, 28, "Recover, hover"),
    B(290, 114, 28, "Resume"),
    B(291, 114, 28, "Resume, hover"),
    // Result trees and lists.
    B(138, 10, 10, "deleted mark over an icon", kWhite),
    B(139, 14, 12, "caution mark: what is shown may be another file's", kWhite),
    B(142, 64, 16, "check boxes: key, none, partial, all", kRed),
    B(313, 11, 11, "tree button, collapsed", kMagenta),
    B(314, 11, 11, "tree button, expanded", kMagenta),
    B(315, 14, 14, "tree check box, none", kRed),
    B(316, 14, 14, "tree check box, partial", kRed),
    B(317, 14, 14, "tree check box, all", kRed),
    // Scan-mode page: the three mode buttons, title banner and type strip.
    B(168, 170, 164, "Lost Partition Recovery"),
    B(169, 170, 164, "Lost Partition Recovery, hover with description"),
    B(170, 170, 164, "Lost File Recovery"),
    B(171, 170, 164, "Lost File Recovery, hover with description"),
    B(174, 170, 164, "Scan Result List"),
    B(175, 170, 164, "Scan Result List, hover with description"),
    B(253, 480, 80, "strip of file-type icons"),
    B(260, 600, 100, "title banner with the product name"),
    // Page titles and the logo.
    B(245, 200, 42, "title Lost File Recovery"),
    B(246, 200, 42, "title Lost Partition Recovery"),
    B(247, 200, 42, "title Scan Result List"),
    B(278, 131, 20, "logo"),
    // Tab strip: view and search buttons.
    B(188, 27, 17, "details view"),
    B(189, 27, 17, "details view, hover"),
    B(190, 26, 17, "thumbnails view"),
    B(191, 26, 17, "thumbnails view, hover"),
    B(211, 18, 15, "search"),
    B(237, 18, 15, "search, hover"),
    // Scan and recovery panes: stop, pause, continue and the category pictures.
    B(200, 20, 20, "stop"),
    B(201, 20, 20, "stop, hover"),
    B(212, 20, 20, "pause"),
    B(213, 20, 20, "pause, hover"),
    B(214, 20, 20, "continue"),
    B(215, 20, 20, "continue, hover"),
    B(238, 64, 64, "All Files"),
    B(239, 64, 64, "Document"),
    B(241, 64, 64, "Picture"),
    B(242, 64, 64, "Multimedia"),
    B(243, 64, 64, "Archive"),
    B(307, 64, 64, "Email"),
    // Preview dialog.
    B(266, 34, 70, "previous file"),
    B(268, 34, 70, "next file"),
    B(271, 34, 70, "previous file, disabled"),
    B(272, 34, 70, "next file, disabled"),
    B(282, 64, 22, "Hex"),
    B(283, 64, 22, "Hex, hover"),
    B(284, 64, 22, "Text"),
    B(285, 64, 22, "Text, hover"),
    // Message box: the four kinds and the OK, Yes and No buttons.
    B(297, 64, 64, "question mark"),
    B(298, 64, 64, "exclamation mark"),
    B(299, 64, 64, "red cross"),
    B(300, 64, 64, "letter i"),
    B(301, 70, 20, "Yes, hover"),
    B(302, 70, 20, "No, hover"),
    B(303, 70, 20, "OK, hover"),
    B(304, 70, 20, "OK"),
    B(305, 70, 20, "Yes"),
    B(306, 70, 20, "No"),
    // Icons.
    I(128, "the program"),
    I(202, "other files, a partition"),
    I(205, "pictures"),
    I(206, "audio and video"),
    I(207, "a result root"),
    I(208, "documents"),
    I(209, "archives"),
    I(292, "e-mail"),
    I(311, "recycle bin"),
    F("file", "a file of no known kind"),
    F("folder", "a folder"),
    F("picture", "a picture file"),
    F("archive", "an archive file"),
    F("multimedia", "an audio or video file"),
    F("document", "a document file"),
    F("email", "an e-mail file"),
    // Files read from the "res" folder.
    R("picture.png", 64, 64, "thumbnail of the Picture folder"),
    R("zip.png", 64, 64, "thumbnail of the Archive folder"),
    R("video.png", 64, 64, "thumbnail of the Multimedia folder"),
    R("document.png", 64, 64, "thumbnail of the Office folder"),
    R("email.png", 64, 64, "thumbnail of the Email folder"),
    R("other.png", 64, 64, "thumbnail of the Other Files folder"),
    R("1.png", 64, 9, "drop shadow below a thumbnail"),
    R("2.png", 9, 64, "drop shadow right of a thumbnail"),
    R("disk.png", 54, 32, "a disk"),
    R("lostDisk.png", 54, 32, "an unallocated area"),
    R("RDisk.png", 54, 32, "a saved scan"),
    R("Udisk.png", 54, 32, "a USB disk"),
    R("bdisk.png", 54, 32, "a BitLocker volume"),
    R("failure_error.bmp", 400, 260, "preview: the file could not be read"),
    R("failure_encrypted.bmp", 400, 260, "preview: the file is encrypted"),
    R("preview_failure.bmp", 400, 260, "preview: the file is too large"),
    R("failure_disk.bmp", 400, 260, "preview: the scanned disk is gone or another is in its place"),
});

}  // namespace

std::span<const ArtEntry> ArtCatalog() { return kCatalog; }

const ArtEntry* FindArt(ArtKind kind, int id) {
    for (const ArtEntry& e : kCatalog) {
        if (e.kind == kind && e.id == id && id != 0) return &e;
    }
    return nullptr;
}

const ArtEntry* FindArt(ArtKind kind, const std::string& name) {
    for (const ArtEntry& e : kCatalog) {
        if (e.kind == kind && e.name && name == e.name) return &e;
    }
    return nullptr;
}

std::string ArtFilePath(const ArtEntry& entry, int size) {
    switch (entry.kind) {
    case ArtKind::Bitmap:
        return "bitmaps/" + std::to_string(entry.id) + ".png";
    case ArtKind::Icon:
        return "icons/" + std::to_string(entry.id) + "-" + std::to_string(size) + ".png";
    case ArtKind::Fallback:
        return "icons/" + std::string(entry.name) + "-" + std::to_string(size) + ".png";
    case ArtKind::ResFile:
        return entry.name;
    }
    return {};
}

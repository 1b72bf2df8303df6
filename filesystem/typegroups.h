// The Type view's extension groups (".JPG", ".PDF", ...) and their check
// counts, and the trial lookup of known raw types by a file's extension.
//
// The groups are listed in CDataBase::m_extensionGroups; the list refers to
// them and never frees them. The root whose totals made them owns them.
#pragma once

#include <cstdint>
#include <string>

#include "filesystem/filecontentchecker.h"

class CNode;
class iProfile;

struct ExtensionGroupResult {
    uint32_t ordinal = 0;  // 1-based number of the file inside its group
    uint32_t group = 0;    // 1-based position of the group in m_extensionGroups
    CNode* node = nullptr;
};

// Files a name under the group of its extension: the text from the last dot,
// ASCII letters upper-cased in a copy, so "photo.jpg" and "x.JPG" share ".JPG"
// while the name itself stays as the disk spells it. A name without a dot, or
// none, goes to ".NULL". A new group is a node with a FAT record named by the
// extension; it is attached to no tree.
ExtensionGroupResult GetExtensionGroupNode(const char* fileName);

// Moves the checked count of the file's group, or of the group's page that
// holds it, by one. No state is set here.
void UpdateParentCheckCount(CNode* fileNode, int checked);

// Sets the state of every group and its pages from their checked counts.
void RefreshGroupCheckStates();

// Trial build of a found NTFS partition: when the profile's extension (two or
// more characters, compared upper-cased; the name is left as it is) names a
// known raw type, sets CDataBase::m_trialKnownTypeFound and m_trialContentOk
// from the checker; a file the checker cannot judge leaves both as they are.
void LookupRawTypeByExtension(iProfile* profile, uint64_t partitionFirstSector,
                              uint8_t sectorsPerCluster, IFileContentChecker* checker);

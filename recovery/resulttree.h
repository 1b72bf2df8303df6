// The node-tree section of a saved scan: a lost-file result tree, written
// breadth-first so that the loader never needs more than one queue of folders
// and never recurses, however deep the tree.
//
// Payload (little-endian): i32 RS_NODE_ROOT, the root's node record, the
// root's profile record; then for every folder in breadth-first order (a
// queue that starts with the root; a child is queued when its profile has the
// folder attribute) its children in sibling order, each an i32 tag (1 for a
// partition root, else 0), the node record (tag 1 only) and the profile
// record, and after the last child i32 RS_NODE_LIST_END. A profile record is
// the i32 PROFILE_KIND and the profile's own payload.
// Layout: docs/formats/savedscan.md.
//
// A loaded folder lists its children in the saved order, so a resumed scan
// shows its folders in the order the scan itself showed them.
// Everything loaded (names, sizes, runs) is as untrusted as the file.
#pragma once

#include <cstdint>

class CNode;
class CRootNode;
class iCallback;
class iProfile;
class IRSData;

enum RSNodeTag : int32_t {
    RS_NODE_LIST_END = -1,
    RS_NODE_PLAIN = 0,
    RS_NODE_ROOT = 1,
};

void RSWriteInt(int32_t value, IRSData* store);
[[nodiscard]] int32_t RSReadInt(IRSData* store);

// Writes the section; 0 for a null root, 1 when written. The callback is
// polled once per child: a nonzero answer stops the save at once with 0 and
// the section unfinished (the caller drops the file). Store failures pass
// through as CRSException.
int SaveResultTree(CRootNode* root, IRSData* store, iCallback* callback);

// Rebuilds the tree; null when the section's first tag is not RS_NODE_ROOT.
// The callback is polled once per child and its answer ignored. A store
// failure (a missing section, a short read, a damaged record) frees what was
// built and passes through: a tree loads whole or not at all.
[[nodiscard]] CRootNode* LoadResultTree(IRSData* store, iCallback* callback);

// The kind and the payload; 0 and nothing written for a null profile.
int SaveProfile(iProfile* profile, IRSData* store);
// A new profile of the kind read (NTFS, FAT, carved), loaded; null for any
// other kind (a root profile among them), with nothing more read.
[[nodiscard]] iProfile* LoadProfile(IRSData* store);

// Frees a loaded (or any) result tree with its records.
void DeleteResultTree(CNode* root);

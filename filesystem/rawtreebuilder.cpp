#include "filesystem/rawtreebuilder.h"

#include <algorithm>
#include <cmath>

#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/node.h"
#include "filesystem/rawprofile.h"
#include "filesystem/rawwalklimits.h"
#include "filesystem/rootnode.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/isearch.h"
#include "tools/api/text.h"

namespace {

// Slots per type, indexed by the type value.
constexpr size_t kTypeSlots = 2000;
// Names are formatted into an 80-byte buffer: at most 79 bytes of text.
constexpr size_t kNameBytes = 79;
constexpr uint16_t kFolderAttributes = 0x10;
constexpr uint16_t kFileAttributes = 0x20;

CRawProfile* MakeFolderProfile(const char* name) {
    CRawProfile* profile = CRawProfile::Create();
    if (!profile) return nullptr;
    CRawFileInfo none;
    none.m_startSector = ~0ull;  // one sparse run of length 0
    none.m_size = 0;
    profile->SetFoundFile(&none);
    profile->SetAttributes(kFolderAttributes);
    profile->SetFileName(CutUtf8(name, kNameBytes).c_str());
    profile->SetStatus(0x10);
    return profile;
}

void Rename(CNode* node, const std::string& name) {
    if (auto* profile = dynamic_cast<CRawProfile*>(node->GetProfile())) profile->SetFileName(name.c_str());
}

}  // namespace

CRawTreeBuilder::CRawTreeBuilder() : m_counts(kTypeSlots, 0), m_typeFolders(kTypeSlots, nullptr) {}

CRawTreeBuilder::~CRawTreeBuilder() = default;

void CRawTreeBuilder::SetScannedEnd(uint64_t endSector, uint32_t bytesPerSector) {
    m_endSector = endSector;
    m_bytesPerSector = bytesPerSector ? bytesPerSector : 512;
}

CNode* CRawTreeBuilder::BuildTree(IIterator<CRawFileInfo*>* items, iSearch* progress) {
    const std::vector<RAW_FILE_TYPE>& carvable = GetDefaultRawTypes();
    std::vector<bool> isCarvable(kTypeSlots, false);
    for (RAW_FILE_TYPE t : carvable)
        if (t >= 0 && static_cast<size_t>(t) < kTypeSlots) isCarvable[static_cast<size_t>(t)] = true;

    m_root = CRootNode::Create();
    CRawProfile* rootProfile = MakeFolderProfile("All RAW Files");
    if (!m_root || !rootProfile) {
        delete rootProfile;
        CNode::Release(m_root);
        m_root = nullptr;
        return nullptr;
    }
    m_root->SetProfile(rootProfile);
    m_root->SetPartitionGeometry(0, 1);
    m_root->SetFileSystemType(FS_RAW);
    m_built = 1;

    uint64_t itemCount = 0;
    if (progress && items)
        for (items->First(); !items->IsDone(); items->Next()) ++itemCount;

    CDataBase* db = CDataBase::GetInstance();
    db->m_treeProgressCount = 0;
    // No items, no step: scale / 0 would be infinite.
    db->m_treeProgressStep = itemCount ? db->m_treeProgressScale.load() / static_cast<float>(itemCount) : 0.0f;
    const float step = db->m_treeProgressStep.load();
    const uint64_t wholeStep = std::isfinite(step) && step >= 1.0f ? static_cast<uint64_t>(step) : 0;

    // Every start in sector order, of whatever type: a file of unknown size
    // ends where the next one starts.
    std::vector<uint64_t> starts;
    if (items)
        for (items->First(); !items->IsDone(); items->Next())
            if (const CRawFileInfo* item = items->CurrentItem()) starts.push_back(item->m_startSector);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    if (items) {
        for (items->First(); !items->IsDone(); items->Next()) {
            const CRawFileInfo* item = items->CurrentItem();
            if (progress) {
                progress->PumpMessages();
                const uint64_t before = db->m_treeProgressCount.load();
                db->m_treeProgressCount = before + 1;
                progress->SetProgress(db->m_progressBlocks.load() + (before + 1) * wholeStep, before >= itemCount ? 1 : 0);
            }
            if (!item || item->m_type < 0 || static_cast<size_t>(item->m_type) >= kTypeSlots ||
                !isCarvable[static_cast<size_t>(item->m_type)])
                continue;
            if (item->m_size != 0) {
                AddFile(item);
                continue;
            }
            // No size found (0): never another file's, which would cut it
            // short or run it into the bytes after it, but the bytes up to
            // the next start, marked as a guess.
            CRawFileInfo cut = *item;
            cut.m_size = CutSize(*item, starts);
            if (cut.m_size != 0) AddFile(&cut, PROFILE_STATUS_SIZE_UNKNOWN);
        }
    }
    FinishFolders();
    return m_root;
}

uint64_t CRawTreeBuilder::CutSize(const CRawFileInfo& file, const std::vector<uint64_t>& starts) const {
    uint64_t end = m_endSector;
    const auto next = std::upper_bound(starts.begin(), starts.end(), file.m_startSector);
    if (next != starts.end()) end = std::min(end, *next);
    if (end <= file.m_startSector) return 0;
    const uint64_t sectors = end - file.m_startSector;
    const uint64_t limit = GetRawWalkLimit(file.m_type);
    return sectors > limit / m_bytesPerSector ? limit : sectors * m_bytesPerSector;
}

void CRawTreeBuilder::AddFile(const CRawFileInfo* file, uint8_t status) {
    const auto t = static_cast<size_t>(file->m_type);
    if (!m_typeFolders[t] && !CreateTypeFolder(file->m_type)) return;

    CNode* node = CNode::Create();
    CRawProfile* profile = CRawProfile::Create();
    if (!node || !profile) {
        CNode::Release(node);
        delete profile;
        return;
    }
    profile->SetFoundFile(file);
    profile->SetAttributes(kFileAttributes);
    profile->SetStatus(status);
    const int count = ++m_counts[t];
    profile->SetFileName(CutUtf8(Format("File%03d.%s", count, GetRawFileTypeName(file->m_type)), kNameBytes).c_str());
    node->SetProfile(profile);

    CNode* parent = m_typeFolders[t];
    if (count > kFilesPerFolder && parent->GetFirstChild()) parent = parent->GetFirstChild();
    parent->AddChild(node);

    if (count % kFilesPerFolder != 0) return;
    if (count == kFilesPerFolder) {
        // The full folder becomes the first range under a new type folder.
        CNode* full = m_typeFolders[t];
        m_root->RemoveChild(full);
        Rename(full, Format("%d-%d", 1, kFilesPerFolder));
        if (!CreateTypeFolder(file->m_type)) {
            // Out of memory: keep the files where they were.
            m_root->AddChild(full);
            m_typeFolders[t] = full;
            return;
        }
        m_typeFolders[t]->AddChild(full);
    }
    CNode* next = CreateFolderNode(Format("%d-%d", count + 1, count + kFilesPerFolder).c_str());
    if (next) m_typeFolders[t]->AddChild(next);
}

CNode* CRawTreeBuilder::CreateTypeFolder(int type) {
    const char* description = GetRawFileTypeDescription(type);
    CNode* folder = CreateFolderNode(*description ? description : GetRawFileTypeName(type));
    if (!folder) return nullptr;
    m_root->AddChild(folder);
    m_typeFolders[static_cast<size_t>(type)] = folder;
    return folder;
}

CNode* CRawTreeBuilder::CreateFolderNode(const char* name) {
    CNode* node = CNode::Create();
    CRawProfile* profile = MakeFolderProfile(name);
    if (!node || !profile) {
        CNode::Release(node);
        delete profile;
        return nullptr;
    }
    node->SetProfile(profile);
    return node;
}

void CRawTreeBuilder::FinishFolders() {
    for (size_t t = 0; t < kTypeSlots; ++t) {
        const int count = m_counts[t];
        CNode* folder = m_typeFolders[t];
        if (count < kFilesPerFolder || !folder) continue;
        CNode* last = folder->GetFirstChild();
        if (!last) continue;
        if (count % kFilesPerFolder == 0) {
            // The range made for the next files got none: drop it.
            if (!last->GetFirstChild()) {
                folder->RemoveChild(last);
                DeleteNodeTree(last);
            }
            continue;
        }
        Rename(last, Format("%d-%d", count / kFilesPerFolder * kFilesPerFolder + 1, count));
    }
    m_finished = 1;
}

CNode* BuildRawFileTree(iDevice* device, CRawFileInfoList* list, iSearch* progress, uint64_t scannedEnd) {
    if (!list) return nullptr;
    ListIterator items = list->CreateIterator();
    CRawTreeBuilder builder;
    uint64_t end = ~0ull;
    if (device && device->GetSectorCount() != 0) end = device->GetSectorCount();
    if (scannedEnd != 0) end = std::min(end, scannedEnd);
    builder.SetScannedEnd(end, CDataBase::GetInstance()->m_bytesPerSector);
    return builder.BuildTree(&items, progress);
}

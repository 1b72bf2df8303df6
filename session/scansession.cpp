/*
 * Takes a scan from the chosen row to a result tree. Choosing a target sets the device and range,
 * PrepareScan creates the controllers, carved-file list and driver, and RunSearch fills
 * CDataBase's found partitions. BuildLostFileResult turns these straight into a tree;
 * BuildLostPartitionList offers them as rows, which BuildSelectedPartitions builds once ticked.
 * The session owns the scan objects, while the driver and CDataBase hold plain pointers, so
 * FreeScanObjects takes them down in a fixed order. A resumed scan comes in through PrepareResume
 * and the two Adopt methods instead.
 */
#include "session/scansession.h"

#include <algorithm>
#include <optional>

#include "deep_scan/fatsearchcontroller.h"
#include "deep_scan/ntfssearchcontroller.h"
#include "deep_scan/partitionlists.h"
#include "deep_scan/partitionranking.h"
#include "deep_scan/rawsearchcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "device/devicestruct.h"
#include "device/devicetext.h"
#include "device/dynamicdevice.h"
#include "device/idevice.h"
#include "device/partitionstruct.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rootnode.h"
#include "filesystem/rootprofile.h"
#include "filesystem/searchedpartitioninfo.h"
#include "recovery/filedatawriter.h"
#include "recovery/backgroundsave.h"
#include "recovery/resultfile.h"
#include "session/resultwitness.h"
#include "session/scantreebuilder.h"
#include "tools/api/api.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/isearch.h"
#include "tools/api/text.h"
#include "tools/api/workerwait.h"

namespace {

constexpr const char* kSystemVolumeInformation = "System Volume Information";

// A tree that holds nothing but the folder Windows keeps on every volume.
bool HoldsOnlySystemVolumeInformation(const CNode* tree) {
    // Exactly one top-level child with exactly this name counts, whatever it holds. An empty tree
    // gives false, so callers test for a first child separately.
    const CNode* first = tree->GetFirstChild();
    if (!first || first->GetNextSibling()) return false;
    const iProfile* p = first->GetProfile();
    const char* name = p ? p->GetName() : nullptr;
    return name && std::string_view(name) == kSystemVolumeInformation;
}

// A display root named name: a folder with a root record and nothing else.
CRootNode* NewDisplayRoot(const std::string& name) {
    CRootNode* root = CRootNode::Create();
    root->SetProfile(NewFolderRootProfile(name));
    return root;
}

// A partition as a message names it: its row's name, else what it is and
// where it starts.
std::string DescribeForMessage(const CSearchedPartitionInfo& p) {
    // The existing partition is tested first because its display name is put on its tree, not on
    // this record. A record without a name that starts at sector 2048 is described by its file
    // system and "at sector 2048".
    const std::string fs = GetFileSystemName(p.m_fsType);
    if (p.m_isExisting) return Format("%s (%s)", CScanSession::kExistingPartitionName, fs.c_str());
    const std::string name = p.GetName();
    if (!name.empty()) return Format("%s (%s)", name.c_str(), fs.c_str());
    return Format("the %s partition at sector %llu", fs.c_str(), static_cast<unsigned long long>(p.m_bootSector));
}

// The tree builds leave their findings in these shared fields, so they are zeroed before each
// trial; otherwise one candidate could pass on what another showed. This also sets m_fullTreeBuild
// to 0, which has to be raised again before whole trees are built.
void ClearTrialFields(CDataBase* db) {
    db->m_fullTreeBuild = 0;
    db->m_trialFileCount = 0;
    db->m_trialContentOk = 0;
    db->m_trialKnownTypeFound = 0;
    db->m_trialDone = 0;
    db->m_trialFatDirFound = 0;
    db->m_trialMftFound = 0;
}

}  // namespace

CRootProfile* NewFolderRootProfile(const std::string& name) {
    ROOT_PROFILE_PROPERTIES properties;
    // One byte of the name field is left for the terminating zero. The copy below writes only the
    // name's own bytes, so that zero has to be in the structure already.
    const std::string cut = CutUtf8(name, kRootProfileNameSize - 1);
    std::copy(cut.begin(), cut.end(), properties.name);
    properties.attributes = FILE_ATTRIBUTE_FOLDER;
    CRootProfile* profile = CRootProfile::Create();
    profile->SetProperties(&properties);
    return profile;
}

CScanSession::CScanSession() = default;

CScanSession::~CScanSession() {
    // Dropped first so that FreeScanObjects does not call back into an owner that may itself be
    // going away.
    m_onFree = nullptr;
    FreeScanObjects();
}

std::string CScanSession::ChooseLostFileTarget(const ScanTarget& target) {
    CDataBase* db = CDataBase::GetInstance();
    m_isUnallocated = target.isUnallocated;
    m_infoText = target.text;
    m_scanFileSystem = target.fileSystemCode;

    uint64_t sectors = 0;
    if (m_isUnallocated) {
        SelectDisk(target.disk);
        m_range = SCAN_RANGE{1, target.areaStart, target.areaLength};
        sectors = target.areaLength;
    } else {
        // Has to come before the sector count is read, since the count is asked of the device that
        // this call makes current. The empty range set next means the whole volume is scanned.
        SelectVolume(target.partition);
        m_range = SCAN_RANGE{};
        sectors = db->m_currentDevice ? db->m_currentDevice->GetSectorCount() : 0;
    }
    m_infoText += "(" + FormatSectorSize(sectors) + ")";
    db->m_rootName = m_infoText;
    return m_infoText;
}

// A null disk clears both pointers but leaves the sector size as it was. Being static, this does
// not touch m_scanPartition, which can still name an earlier volume; code that reads it must first
// know that the scan is of a volume.
void CScanSession::SelectDisk(DeviceStruct* disk) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_selectedDevice = disk;
    db->m_currentDevice = disk ? disk->m_device : nullptr;
    if (disk && disk->m_disk) db->m_bytesPerSector = disk->m_disk->m_bytesPerSector;
}

// Sets the volume both in CDataBase and in m_scanPartition, which the save later writes as the
// scanned item. For a volume that is not dynamic the sector size comes from the first member's
// disk; with no such disk the earlier size stays.
void CScanSession::SelectVolume(PartitionStruct* volume) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_selectedPartition = volume;
    m_scanPartition = volume;
    db->m_currentDevice = volume ? volume->m_volumeDevice : nullptr;
    if (volume && volume->m_dynamic) {
        // Dynamic volumes are read in 512-byte sectors whatever their
        // disks' sector size.
        db->m_bytesPerSector = kDynamicSectorSize;
    } else if (volume && volume->m_members[0].m_disk) {
        db->m_bytesPerSector = volume->m_members[0].m_disk->m_bytesPerSector;
    }
}

void CScanSession::ChooseLostPartitionTarget(const ScanTarget& target) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_startBackgroundSave = 1;
    SelectDisk(target.disk);
    m_infoText = target.text;
    db->m_rootName = m_infoText;
    // BuildLostPartitionList takes a nonzero value here as the length of the raw row, so a
    // position left from an earlier pause would shorten it.
    db->m_pausedAtSector = 0;
    m_isUnallocated = target.isUnallocated;
    m_range = m_isUnallocated ? SCAN_RANGE{1, target.areaStart, target.areaLength} : SCAN_RANGE{};
}

void CScanSession::ZeroCountsUnlessPaused() {
    CDataBase* db = CDataBase::GetInstance();
    // A paused scan adds to the counts it already has, so they must survive until it goes on.
    if (db->m_scanPaused) return;
    db->m_mailCount = 0;
    db->m_pictureCount = 0;
    db->m_videoCount = 0;
    db->m_documentCount = 0;
    db->m_archiveCount = 0;
    db->m_fileCount = 0;
}

// The flag alone is not enough: a scan can go on only while the driver that ran it still exists.
// FreeScanObjects drops both together.
bool CScanSession::CanContinue() const {
    return CDataBase::GetInstance()->m_scanPaused && m_searchMachine != nullptr;
}

void CScanSession::PrepareScan() {
    // A running or paused scan keeps its objects and its result file; everything below would throw
    // them away.
    if (m_searching || CanContinue()) return;
    FreeScanObjects();
    // A fresh scan is saved to a file of its own; a continued one rewrites its file.
    ForgetResultFileName();
    m_rawController = std::make_unique<CRAWSearchController>();
    m_ntfsController = std::make_unique<CNTFSSearchController>();
    m_fatController = std::make_unique<CFATSearchController>();
    m_rawFiles = std::make_unique<CRawFileInfoList>();
    // Plain pointers to what the three unique_ptrs own. The list must be cleared before those are
    // reset, as FreeScanObjects and AdoptLoadedControllers do.
    m_controllers = {m_fatController.get(), m_ntfsController.get(), m_rawController.get()};
    AttachRawFileList(m_controllers, m_rawFiles.get());
    AttachControllers();
}

// An area of 4096 sectors gives 4096 whatever the disk's size; without a range the whole current
// device counts, and with no device the result is 0. The value is also left in CDataBase.
uint64_t CScanSession::GetScanSectorCount() {
    CDataBase* db = CDataBase::GetInstance();
    uint64_t sectors = 0;
    if (m_range.rangeOnly) {
        sectors = m_range.sectorCount;
    } else if (db->m_currentDevice) {
        sectors = db->m_currentDevice->GetSectorCount();
    }
    db->m_scanSectorCount = sectors;
    return sectors;
}

int CScanSession::RunSearch(iSearch* progress) {
    if (m_searching || !m_searchMachine) return 0;
    CDataBase* db = CDataBase::GetInstance();
    // A stop of an earlier run must not end this one at its first block.
    db->m_scanStopped = 0;
    // While this is set, FreeScanObjects, PrepareScan and a second RunSearch return without doing
    // anything, which keeps the driver and controllers alive under the running search.
    m_searching = true;
    const int ran = m_searchMachine->Search(progress, m_range);
    m_searching = false;
    // m_foundRecords is the owning list that FreeScanObjects deletes from. A paused run is left
    // out because it is not finished; its records are taken when the continued run completes.
    if (ran && !db->m_scanPaused) {
        // A completed run handed its found partitions over to the list.
        m_foundRecords.insert(m_foundRecords.end(), db->m_foundPartitions.begin(), db->m_foundPartitions.end());
    }
    return ran;
}

int CScanSession::StartSearch(iSearch* progress) {
    if (m_searching) return 0;
    // Goes first because it creates the driver without which RunSearch returns 0. For a paused
    // scan it does nothing and the existing driver carries on.
    PrepareScan();
    GetScanSectorCount();
    return RunSearch(progress);
}

// Every tree in this file is built through here. A tree builder that has been set takes precedence
// over the driver; with neither, the result is null. The memory flag is cleared before each build,
// so after the call it speaks for this build alone, and BuildLostPartitionList reads it that way.
CNode* CScanSession::BuildTree(CSearchedPartitionInfo* partition, iSearch* progress, uint64_t progressUnits) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_treeBuildOutOfMemory = 0;
    CNode* tree = nullptr;
    if (m_treeBuilder)
        tree = m_treeBuilder->BuildTree(partition, progress, progressUnits);
    else if (m_searchMachine)
        tree = m_searchMachine->BuildTree(partition, progress, progressUnits);
    if (db->m_treeBuildOutOfMemory && partition) m_outOfMemory.push_back(DescribeForMessage(*partition));
    return tree;
}

std::string CScanSession::TakeOutOfMemoryText() {
    if (m_outOfMemory.empty()) return {};
    std::string names;
    // The first name gets no separator, so two entries come out as "A, B". The list is emptied
    // afterwards, and a second call returns an empty text.
    for (const std::string& name : m_outOfMemory) names += (names.empty() ? "" : ", ") + name;
    m_outOfMemory.clear();
    return Format(kOutOfMemoryText, names.c_str());
}

// Adds to m_fileCounter without zeroing it, so a caller that wants the count of one tree sets it
// to 0 first. Folders are walked but not counted.
void CScanSession::CountFiles(CNode* node) {
    WalkPreOrder(node, [this](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (!p) return false;
        if (!p->IsFolder()) ++m_fileCounter;
        return true;
    });
}

// Makes a record for a row that no search found, such as the carved files. The caller owns it, and
// it is not entered in m_foundPartitions. Check state 0 means it starts unticked.
std::unique_ptr<CSearchedPartitionInfo> CScanSession::NewSearchedPartition(int type, std::string_view name) {
    auto p = std::make_unique<CSearchedPartitionInfo>();
    p->m_fsType = type;
    p->SetName(name);
    p->m_evidenceScore = 0;
    p->m_checkState = 0;
    return p;
}

// Adds the carved files, then the existing partition, then the other candidates whose file count
// differs from that of the tree built just before. The caller owns the root, which CDataBase also
// points at from here on.
CRootNode* CScanSession::BuildLostFileResult(iSearch* progress, const std::string& infoText) {
    CDataBase* db = CDataBase::GetInstance();

    // The display root, named after the row; the FAT builder's lost folders
    // read it while they are built, so it is in place before any build.
    CRootNode* root = NewDisplayRoot(infoText);
    db->m_displayRoot = root;
    LendContentChecker();

    // The carved files.
    {
        const std::unique_ptr<CSearchedPartitionInfo> carved = NewSearchedPartition(FS_RAW, kRawFilesFolderName);
        CNode* tree = BuildTree(carved.get(), progress, 0);
        // An empty tree never reaches the root, so it has no owner and is freed here.
        if (tree && tree->GetFirstChild()) {
            root->AddChild(tree);
            KeepWitnesses(carved.get(), tree);
        } else {
            DeleteNodeTree(tree);
        }
    }

    const std::vector<CSearchedPartitionInfo*> found = db->m_foundPartitions;
    const size_t considered = std::min(found.size(), kResultCandidates);
    // Counts the records with evidence among the first kResultCandidates only. The number serves
    // twice: it divides the progress share and limits how many candidates the second loop builds.
    const uint64_t count = static_cast<uint64_t>(std::count_if(
        found.begin(), found.begin() + static_cast<std::ptrdiff_t>(considered),
        [](const CSearchedPartitionInfo* p) { return p->m_evidenceScore != 0; }));

    if (count != 0) {
        db->m_fullTreeBuild = 1;
        const uint64_t blocks = db->m_progressBlocks;
        // With 1000 blocks and four candidates, a finished scan gives 1000 / 5 = 200, or 50 for
        // each build. A paused one gives 1000 + 200 = 1200, or 300 each.
        const uint64_t share = db->m_scanPaused ? blocks + blocks / 5 : blocks / 5;
        const uint64_t w = share / count;
        if (progress) progress->SetInfoText(db->m_scanPaused ? kPausedBuildText : infoText);

        // Dropped trees are freed once they have served as the base of the
        // next comparison; trees added to the root belong to it.
        CNode* base = nullptr;
        bool baseAdded = false;
        std::optional<uint64_t> baseFiles;  // known once the base was counted
        // Replaces the tree that the next candidate is compared with. The old one is freed unless
        // the root owns it. Without a count passed in, baseFiles becomes unknown and is worked out
        // only if a comparison needs it.
        auto setBase = [&](CNode* tree, bool added, std::optional<uint64_t> files = std::nullopt) {
            if (base && !baseAdded) DeleteNodeTree(base);
            base = tree;
            baseAdded = added;
            baseFiles = files;
        };

        // The existing partition: found at the start of the volume, as long
        // as the volume, of the file system the row named.
        const uint64_t deviceSectors = db->m_currentDevice ? db->m_currentDevice->GetSectorCount() : 0;
        // Goes through all found records, not just the considered ones, because each needs
        // m_isExisting set afresh: the second loop skips by it and DescribeForMessage names by it.
        for (CSearchedPartitionInfo* c : found) {
            c->m_isExisting = 0;
            if (c->m_bootSector != 0 || c->m_sectorCount != deviceSectors || c->m_fsType != m_scanFileSystem)
                continue;
            c->m_isExisting = 1;
            CNode* tree = BuildTree(c, progress, w);
            db->m_progressBlocks = db->m_progressBlocks + w;
            // The base is the last tree of this step, none when it failed.
            bool added = false;
            if (tree && tree->GetFirstChild()) {
                if (iProfile* p = tree->GetProfile()) {
                    p->SetName(kExistingPartitionName);
                    p->SetExistingPartition(1);
                }
                root->AddChild(tree);
                KeepWitnesses(c, tree);
                added = true;
            }
            setBase(tree, added);
        }

        // Partitions found inside the range.
        uint64_t built = 0;
        int named = 0;
        for (CSearchedPartitionInfo* c : found) {
            if (c->m_isExisting) continue;
            if (c->m_fsType == FS_NTFS && c->m_evidenceScore <= kMinNtfsEvidence) continue;
            db->m_trialContentOk = 0;
            db->m_trialKnownTypeFound = 0;
            // Counts attempts, not trees shown: a build that fails or is dropped still uses up one
            // of the count.
            if (built == count) break;
            ++built;
            CNode* tree = BuildTree(c, progress, w);
            db->m_progressBlocks = db->m_progressBlocks + w;
            // A failed build leaves the previous base in place for the next comparison.
            if (!tree) continue;
            bool added = false;
            std::optional<uint64_t> treeFiles;
            if (tree->GetFirstChild() && !HoldsOnlySystemVolumeInformation(tree)) {
                m_fileCounter = 0;
                CountFiles(tree);
                const uint64_t files = m_fileCounter;
                treeFiles = files;
                if (!baseFiles) {
                    m_fileCounter = 0;
                    CountFiles(base);
                    baseFiles = m_fileCounter;
                }
                // An equal file count is taken as the same content found again. Only the tree just
                // before is compared: with an existing partition of 120 files and candidates of
                // 120, 95 and 120, the first is dropped, while the second and the third are both
                // added.
                if (files != *baseFiles) {
                    // Rises only for trees that are added, so the numbers shown have no gaps even
                    // when candidates in between were dropped.
                    ++named;
                    const std::string treeName =
                        CutUtf8(Format("Partition%d(%s)", named, GetFileSystemName(c->m_fsType).c_str()), kTreeNameBytes);
                    if (iProfile* p = tree->GetProfile()) p->SetName(treeName.c_str());
                    root->AddChild(tree);
                    KeepWitnesses(c, tree);
                    added = true;
                }
            }
            // A tree counted here need not be counted again as the next base.
            setBase(tree, added, treeFiles);
        }
        // Frees the last base if it was not added to the root. Passing true with null marks that
        // nothing is left to free.
        setBase(nullptr, true);
    }

    if (progress) {
        // The shares were rounded down and the loop may have built fewer trees than planned, so
        // the bar is moved to its end explicitly.
        progress->SetProgress(db->m_progressMax, 1);
        progress->SetInfoText("");
    }
    root->ComputeTotals(nullptr);
    // Returned even when nothing was added, unlike BuildSelectedPartitions, which gives null for
    // an empty result.
    return root;
}

void CScanSession::BuildLostPartitionList(iSearch* progress) {
    CDataBase* db = CDataBase::GetInstance();
    // Emptied first, because it points at the raw partition record that is replaced just below.
    m_lostPartitionList.clear();
    // After a pause the raw row covers only the part scanned so far; with 0 here it spans the
    // whole selected disk.
    uint64_t length = db->m_pausedAtSector;
    if (length == 0 && db->m_selectedDevice && db->m_selectedDevice->m_device)
        length = db->m_selectedDevice->m_device->GetSectorCount();
    m_rawPartition = NewSearchedPartition(FS_RAW, kRawPartitionName);
    m_rawPartition->m_sectorCount = length;
    m_lostPartitionList.push_back(m_rawPartition.get());

    LendContentChecker();

    const std::vector<CSearchedPartitionInfo*> found = db->m_foundPartitions;
    std::vector<bool> qualifies(found.size());
    size_t qualifying = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        CSearchedPartitionInfo* c = found[i];
        // Names are given anew by each call, so a record that fails this time does not keep the
        // number it got before.
        c->SetName("");
        qualifies[i] = !IsDuplicatePartition(c, found) && c->m_evidenceScore != 0 && c->m_score >= kMinCandidateScore;
        if (qualifies[i]) ++qualifying;
    }
    const size_t n = std::min(qualifying, kMaxTrialBuilds);
    if (n != 0) {
        // The trials take a fifth of the scan's blocks on the bar.
        const uint64_t blocks = db->m_progressBlocks;
        // With 1000 blocks and four trials the step is 200 / 4 = 50, so the bar stands at 1100
        // after the second trial and at 1200 after the last. The division is safe from zero
        // because n is tested above.
        const float step = static_cast<float>(blocks / 5) / static_cast<float>(n);
        size_t built = 0;
        size_t named = 0;
        for (size_t i = 0; i < found.size(); ++i) {
            CSearchedPartitionInfo* c = found[i];
            if (!qualifies[i]) continue;
            if (++built > kMaxTrialBuilds) break;
            ClearTrialFields(db);
            // A trial leaves its findings in the state store; a tree it
            // gives back anyway is not shown.
            DeleteNodeTree(BuildTree(c, progress, 0));
            if (progress) progress->SetProgress(blocks + static_cast<uint64_t>(static_cast<float>(built) * step), 1);
            // A trial cut short for memory has found nothing it can stand by.
            if (db->m_treeBuildOutOfMemory || !TrialPassed(c->m_fsType)) continue;
            // The limit is tested before the record is named or listed, so at most
            // kMaxOfferedPartitions rows follow the raw one.
            if (++named > kMaxOfferedPartitions) break;
            c->SetName("Partition" + std::to_string(named));
            c->m_checkState = 0;
            // The list only borrows its rows: the raw record belongs to m_rawPartition, the others
            // are the found records. FreeScanObjects empties it before freeing either.
            m_lostPartitionList.push_back(c);
        }
        // Whatever builds trees next builds them whole.
        db->m_fullTreeBuild = 2;
    }
    db->m_partitionResultState = 2;
}

void CScanSession::KeepWitnesses(const CSearchedPartitionInfo* partition, CNode* tree) {
    const CDataBase* db = CDataBase::GetInstance();
    // Device and sector size are read here on the calling thread. The worker sees them by
    // reference, which holds only because the call waits for it to finish before these locals go.
    iDevice* device = db->m_currentDevice;
    const uint32_t bps = db->m_bytesPerSector;
    // A few MB of the disk, read on a worker as the trees are built.
    RunWorkerAndWait([&] { CResultWitness::Keep(device, bps, partition, tree); }, 1);
}

void CScanSession::LendContentChecker() {
    // An NTFS trial that meets a file of a known type checks its first bytes
    // with a writer over the scanned device, and so does a FAT build that
    // must choose among a deleted file's candidate first clusters; without
    // one every such check fails.
    if (!m_ntfsController && !m_fatController) return;
    // One writer serves every build and is pointed at the current device anew on each call. This
    // must therefore run after the device is selected and before the first build, and again after
    // controllers have been replaced.
    if (!m_contentChecker) m_contentChecker = std::make_unique<CFileDataWriter>();
    m_contentChecker->Init(nullptr, CDataBase::GetInstance()->m_currentDevice);
    if (m_ntfsController) m_ntfsController->SetContentChecker(m_contentChecker.get());
    if (m_fatController) m_fatController->SetContentChecker(m_contentChecker.get());
}

bool CScanSession::IsDuplicatePartition(const CSearchedPartitionInfo* candidate,
                                        const std::vector<CSearchedPartitionInfo*>& found) {
    for (const CSearchedPartitionInfo* p : found) {
        // Only records ahead of the candidate can make it a duplicate, so the first of several
        // alike survives: of A, B and C with equal values, A gives false, B and C true. Where the
        // partitions start is not compared.
        if (p == candidate) return false;
        if (p->m_folderEvidenceCount == candidate->m_folderEvidenceCount &&
            p->m_sectorCount == candidate->m_sectorCount && p->m_fsType == candidate->m_fsType)
            return true;
    }
    return false;
}

bool CScanSession::TrialPassed(int fsType) {
    const CDataBase* db = CDataBase::GetInstance();
    switch (fsType) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32: return db->m_trialFatDirFound != 0;
    case FS_NTFS:
        // The content check counts only if a file of a known type turned up. An MFT with 12 files
        // and no known type passes; the same with a known type whose content did not match fails,
        // as does an MFT with no files.
        return db->m_trialMftFound != 0 && (db->m_trialKnownTypeFound == 0 || db->m_trialContentOk != 0) &&
               db->m_trialFileCount != 0;
    default: return true;
    }
}

CRootNode* CScanSession::BuildSelectedPartitions(const std::vector<CSearchedPartitionInfo*>& rows, iSearch* progress,
                                                 const std::string& rootName) {
    CDataBase* db = CDataBase::GetInstance();
    db->m_fullTreeBuild = 2;
    const uint64_t ticked = static_cast<uint64_t>(
        std::count_if(rows.begin(), rows.end(), [](const CSearchedPartitionInfo* p) { return p->m_checkState == 2; }));
    // Leaves before any root is created, and also keeps the division by ticked below from dividing
    // by zero.
    if (ticked == 0) return nullptr;

    CRootNode* root = NewDisplayRoot(rootName);
    // A resumed scan did not go through PrepareScan, so its loaded controllers may not be attached
    // yet, and no search has set the progress range.
    if (db->m_scanMode == SCAN_MODE_RESULT_LIST) {
        AttachControllers();
        db->m_progressMax = kResumedBuildRange;
    }
    LendContentChecker();
    if (progress) progress->SetRange(0, db->m_progressMax);
    // Rounded down: a range of 1000 with three ticked rows gives 333 each, and the bar ends at
    // 999. A row whose build fails still moves it by its share.
    const uint64_t w = db->m_progressMax / ticked;
    db->m_progressBlocks = 0;
    for (CSearchedPartitionInfo* row : rows) {
        if (row->m_checkState != 2) continue;
        if (progress) progress->SetInfoText(kLoadingPartitionText);
        CNode* tree = BuildTree(row, progress, w);
        db->m_progressBlocks = db->m_progressBlocks + w;
        if (progress) progress->SetProgress(db->m_progressBlocks, 1);
        if (!tree) continue;
        if (iProfile* p = tree->GetProfile()) p->SetName(row->GetName().c_str());
        // Each goes first: the last ticked row leads.
        root->AddChild(tree);
        KeepWitnesses(row, tree);
    }
    if (progress) progress->SetProgress(db->m_progressBlocks, 1);
    root->ComputeTotals(nullptr);
    // Happens when every ticked row failed to build. The root is freed here, so the caller has
    // nothing to release.
    if (!root->GetFirstChild()) {
        DeleteNodeTree(root);
        return nullptr;
    }
    return root;
}

void CScanSession::FreeScanObjects() {
    // Nothing may go while the driver's worker still reads it.
    if (m_searching) return;
    // The save reads the session's rows and objects on its own thread, so it has to end before
    // anything is freed. Then m_onFree lets the owner drop its pointers while they are still
    // valid.
    CBackgroundSave::GetInstance().Stop();
    if (m_onFree) m_onFree();
    CDataBase* db = CDataBase::GetInstance();
    // The lists that only point at records go before DeletePartitionList frees the records
    // themselves.
    db->m_foundPartitions.clear();
    m_lostPartitionList.clear();
    m_rawPartition.reset();
    m_outOfMemory.clear();
    DeletePartitionList(m_foundRecords);
    // The driver points at the controllers and the carved files; the
    // controllers point at the carved files.
    m_searchMachine.reset();
    m_controllers.clear();
    m_fatController.reset();
    m_ntfsController.reset();
    m_rawController.reset();
    m_contentChecker.reset();
    m_rawFiles.reset();
    m_controllersAttached = false;
    // Without its objects a paused scan cannot go on.
    db->m_scanPaused = 0;
    db->m_resumeBlock = 0;
    db->m_pausedAtSector = 0;
}

void CScanSession::PrepareResume() {
    FreeScanObjects();
    // The driver is made ahead of the controllers so that the load can already give it the matched
    // device and the carved files.
    m_searchMachine = std::make_unique<CSearchMachine>();
    m_controllersAttached = false;
}

void CScanSession::AdoptLoadedControllers(std::vector<iFilesystemController*>& controllers) {
    m_controllers.clear();
    m_fatController.reset();
    m_ntfsController.reset();
    m_rawController.reset();
    // Takes over every controller in the list: the first of each kind is kept, the rest are
    // deleted. From two FAT and one NTFS controller, the first FAT and the NTFS one stay. The
    // caller's list is emptied so that nothing there is freed twice.
    for (iFilesystemController* c : controllers) {
        bool kept = false;
        if (auto* fat = dynamic_cast<CFATSearchController*>(c); fat && !m_fatController) {
            m_fatController.reset(fat);
            kept = true;
        } else if (auto* ntfs = dynamic_cast<CNTFSSearchController*>(c); ntfs && !m_ntfsController) {
            m_ntfsController.reset(ntfs);
            kept = true;
        } else if (auto* raw = dynamic_cast<CRAWSearchController*>(c); raw && !m_rawController) {
            m_rawController.reset(raw);
            kept = true;
        }
        if (kept) {
            m_controllers.push_back(c);
        } else {
            delete c;
        }
    }
    controllers.clear();
    // Makes the next AttachControllers add the new controllers to the driver. It does not remove
    // earlier ones from it, which is why a resume starts with the fresh driver from PrepareResume.
    m_controllersAttached = false;
}

void CScanSession::AdoptLoadedRawFiles(CRawFileInfoList* rawFiles) {
    m_rawFiles.reset(rawFiles);
    // Reaches only controllers already adopted, so the controllers have to be loaded before the
    // carved files.
    AttachRawFileList(m_controllers, m_rawFiles.get());
    if (m_searchMachine) m_searchMachine->m_rawFileList = m_rawFiles.get();
}

void CScanSession::AttachControllers() {
    // Keeps the controllers from being added to the same driver twice. It also means that a later
    // call does not refresh the device, so whoever changes the device after attaching must call
    // the driver's SetDevice.
    if (m_controllersAttached) return;
    // The driver owns none of what it points at, so a new one is cheap.
    if (!m_searchMachine) m_searchMachine = std::make_unique<CSearchMachine>();
    m_searchMachine->SetDevice(CDataBase::GetInstance()->m_currentDevice);
    m_searchMachine->m_rawFileList = m_rawFiles.get();
    for (iFilesystemController* c : m_controllers) m_searchMachine->AddController(c);
    m_controllersAttached = true;
}

// Saved scans written by the save driver through page doubles that keep what
// the wizard pages keep, from real scans of fixture images, and loaded back
// through the load driver. They are the seeds of the fuzz target of whole
// saved files: RESCUE_WRITE_LOADPAGES_SEEDS=DIR copies each one there. Every
// file kept beside the seeds (regression inputs among them) must load or
// fail cleanly here too, without the fuzzing build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "enginepages.h"
#include "recovery/rsdata.h"
#include "session/scansession.h"
#include "support/memorydevice.h"
#include "support/scanstate.h"

namespace {

using enginepages::FakeDiskList;
using enginepages::Host;

std::string SeedFolder() { return FixturePath("../../fuzz/corpus/loadpages_fuzz"); }

class LoadPagesSeedsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSavedScanFolder(m_dir.path() + "/saved");
        ResetDataBase();
    }
    void TearDown() override {
        ForgetResultFileName();
        SetSavedScanFolder("");
        ResetDataBase();
    }
    static void ResetDataBase() { ResetScanState(SCAN_MODE_LOST_FILE); }

    // Saves the chain ending at page in the mode, and keeps the file as a
    // seed when asked to, with the page's sections alone as a second seed.
    std::string Save(ISavedPage* page, ScanMode mode, const std::string& seedName, enginepages::SectionsKind kind) {
        ForgetResultFileName();
        CDataBase::GetInstance()->m_scanMode = mode;
        EXPECT_EQ(SavePages(page, mode, nullptr), 1);
        const std::string path = GetResultFilePath();
        const char* seeds = std::getenv("RESCUE_WRITE_LOADPAGES_SEEDS");
        if (seeds && *seeds) {
            std::filesystem::copy_file(path, std::string(seeds) + "/" + seedName + ".rs",
                                       std::filesystem::copy_options::overwrite_existing);
            WriteFileBytes(std::string(seeds) + "/" + seedName + ".sections", enginepages::SectionsOf(*page, kind));
        }
        return path;
    }

    // A lost-file scan of a whole fixture image, as the device-list page runs it.
    CRootNode* ScanForFiles(CMemoryDevice& device, CScanSession& session) {
        CDataBase* db = CDataBase::GetInstance();
        db->m_currentDevice = &device;
        session.ZeroCountsUnlessPaused();
        EXPECT_EQ(session.StartSearch(nullptr), 1);
        CRootNode* root = session.BuildLostFileResult(nullptr, "DATA(500.00 KB)");
        db->m_displayRoot = nullptr;
        return root;
    }

    TempDir m_dir;
    FakeDiskList m_disks;
};

std::vector<std::string> Names(CNode* root) {
    std::vector<std::string> names;
    WalkPreOrder(root, [&](CNode* node) {
        if (node != root) {
            const char* name = node->GetProfile() ? node->GetProfile()->GetName() : nullptr;
            names.push_back(name ? name : "");
        }
        return true;
    });
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LoadPagesSeedsTest, LostFilesOfAPartitionLoadOntoTheSameVolume) {
    CMemoryDevice device(LoadFixture("ntfs/posixnames.img.gz"), 512);
    CScanSession session;
    CRootNode* scanned = ScanForFiles(device, session);
    ASSERT_NE(scanned, nullptr);
    Host saving(m_disks, &session);
    session.m_scanPartition = m_disks.Volumes()[1];
    saving.fileFound.m_savedRoot = scanned;
    const std::string path = Save(&saving.fileFound, SCAN_MODE_LOST_FILE, "lostfile-ntfs", enginepages::kLostFilePartition);
    session.FreeScanObjects();

    Host loading(m_disks);
    const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(loading, path.c_str());
    EXPECT_EQ(outcome.page, &loading.fileFound);
    EXPECT_TRUE(outcome.consistent);
    EXPECT_EQ(loading.deviceList.m_state.m_loadedPartition, m_disks.Volumes()[1]);
    ASSERT_NE(loading.fileFound.m_root, nullptr);
    EXPECT_EQ(Names(loading.fileFound.m_root), Names(scanned));
    EXPECT_GT(outcome.entries, 5u);
    EXPECT_STREQ(loading.fileFound.m_root->GetProfile()->GetName(), "DATA(500.00 KB)");
    DeleteResultTree(scanned);
}

TEST_F(LoadPagesSeedsTest, LostFilesOfAnUnallocatedAreaLoadOntoTheSameDisk) {
    CMemoryDevice device(LoadFixture("fat/fat16.img.gz"), 512);
    CScanSession session;
    CRootNode* scanned = ScanForFiles(device, session);
    ASSERT_NE(scanned, nullptr);
    Host saving(m_disks, &session);
    session.m_isUnallocated = 1;
    CDataBase::GetInstance()->m_selectedDevice = m_disks.Rows()[0];
    saving.deviceList.m_infoText = "(Unallocated1)(8.00 MB)";
    saving.fileFound.m_savedRoot = scanned;
    const std::string path = Save(&saving.fileFound, SCAN_MODE_LOST_FILE, "lostfile-unallocated-fat", enginepages::kLostFileArea);
    session.FreeScanObjects();

    // Resumed as a whole-disk scan: the lost-partition kind.
    EXPECT_EQ(enginepages::ResultKindOf(path.c_str()), 1);
    Host loading(m_disks);
    const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(loading, path.c_str());
    EXPECT_EQ(outcome.page, &loading.fileFound);
    EXPECT_TRUE(outcome.consistent);
    EXPECT_EQ(loading.deviceList.m_state.m_loadedDevice, m_disks.Rows()[0]);
    ASSERT_NE(loading.fileFound.m_root, nullptr);
    EXPECT_EQ(Names(loading.fileFound.m_root), Names(scanned));
    DeleteResultTree(scanned);
}

TEST_F(LoadPagesSeedsTest, LostPartitionsLoadWithTheirControllersAndCarvedFiles) {
    CMemoryDevice device(LoadFixture("e2e/lostdisk.img.gz"), 512);
    CDataBase::GetInstance()->m_currentDevice = &device;
    CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_PARTITION;
    CScanSession session;
    session.ZeroCountsUnlessPaused();
    ASSERT_EQ(session.StartSearch(nullptr), 1);
    session.BuildLostPartitionList();
    // Offered: the carved files, then what the scan found.
    std::vector<CSearchedPartitionInfo*> offered = session.GetLostPartitionList();
    const std::vector<CSearchedPartitionInfo*>& found = CDataBase::GetInstance()->m_foundPartitions;
    offered.insert(offered.end(), found.begin(), found.end());
    ASSERT_GT(offered.size(), 2u);

    Host saving(m_disks, &session);
    CDataBase::GetInstance()->m_selectedDevice = m_disks.Rows()[1];
    saving.deviceList.m_infoText = "ACME Spinner 2000 SATA";
    saving.selectPartition.m_savedRows = offered;
    const std::string path = Save(&saving.selectPartition, SCAN_MODE_LOST_PARTITION, "lostpartition-disk", enginepages::kLostPartition);

    Host loading(m_disks);
    const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(loading, path.c_str());
    EXPECT_EQ(outcome.page, &loading.selectPartition);
    EXPECT_TRUE(outcome.consistent);
    EXPECT_EQ(loading.deviceList.m_state.m_loadedDevice, m_disks.Rows()[1]);
    const SearchedPartitionList& rows = loading.selectPartition.m_state.m_loadedRows;
    ASSERT_EQ(rows.size(), offered.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->m_fsType, offered[i]->m_fsType) << i;
        EXPECT_EQ(rows[i]->m_sectorCount, offered[i]->m_sectorCount) << i;
    }
    EXPECT_EQ(rows[0]->GetName(), "Raw Partition");
    EXPECT_EQ(loading.session.GetControllers().size(), 3u);
    // The trees of the first rows are built from what was loaded.
    EXPECT_GT(outcome.treesBuilt, 10u);
    ASSERT_NE(loading.session.GetRawFiles(), nullptr);
    EXPECT_EQ(loading.session.GetRawFiles()->GetCount(), session.GetRawFiles()->GetCount());
    session.FreeScanObjects();
}

// The section payloads of a saved tree, written into a sound file, load as
// the whole file does; cut short, they fail cleanly.
TEST_F(LoadPagesSeedsTest, SectionInputsBecomeSoundFiles) {
    CMemoryDevice device(LoadFixture("fat/fat12.img.gz"), 512);
    CScanSession session;
    CRootNode* root = ScanForFiles(device, session);
    ASSERT_NE(root, nullptr);
    Host saving(m_disks, &session);
    saving.fileFound.m_savedRoot = root;
    const std::vector<uint8_t> input = enginepages::SectionsOf(saving.fileFound, enginepages::kLostFilePartition);
    const std::string path = m_dir.File("input.rs");
    ASSERT_TRUE(enginepages::WriteSavedScanInput(m_disks, path, input.data(), input.size()));
    {
        Host loading(m_disks);
        const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(loading, path.c_str(), false);
        EXPECT_EQ(outcome.page, &loading.fileFound);
        EXPECT_EQ(loading.deviceList.m_state.m_loadedPartition, m_disks.Volumes()[0]);
        ASSERT_NE(loading.fileFound.m_root, nullptr);
        EXPECT_EQ(Names(loading.fileFound.m_root), Names(root));
    }
    ASSERT_TRUE(enginepages::WriteSavedScanInput(m_disks, path, input.data(), input.size() / 2));
    {
        Host loading(m_disks);
        const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(loading, path.c_str(), false);
        EXPECT_EQ(outcome.page, nullptr);
        EXPECT_TRUE(outcome.consistent);
    }
    DeleteResultTree(root);
    session.FreeScanObjects();
}

// Seeds and the regression inputs kept beside them, as the fuzz target
// takes them.
TEST_F(LoadPagesSeedsTest, EveryKeptInputLoadsOrFailsCleanly) {
    size_t files = 0;
    const std::string path = m_dir.File("input.rs");
    for (const auto& entry : std::filesystem::directory_iterator(SeedFolder())) {
        ++files;
        const std::vector<uint8_t> input = ReadFileBytes(entry.path());
        if (!enginepages::WriteSavedScanInput(m_disks, path, input.data(), input.size())) continue;
        Host host(m_disks);
        const enginepages::LoadOutcome outcome = enginepages::LoadAndCheck(host, path.c_str(), false);
        EXPECT_TRUE(outcome.consistent) << entry.path();
        // A seed is what a save writes and loads whole.
        const std::string extension = entry.path().extension();
        if (extension == ".rs" || extension == ".sections") {
            EXPECT_NE(outcome.page, nullptr) << entry.path();
        }
    }
    EXPECT_GE(files, 6u);
}

}  // namespace

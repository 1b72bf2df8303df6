/*
 * Starts result saves on the one CBackgroundSave instance and checks how they end: finished,
 * stopped midway, replaced by a newer start, or stopped by a load. A save walks pages linked
 * through m_prev, so pages and trees must outlive it, and the tests call Stop before freeing them.
 * GetResult then tells the outcome, 1 for a finished save and 0 for a stopped one. The saver, the
 * scan folder, the result file name and the scan mode outlast a single test, so the fixture sets
 * or clears them around each one.
 */
#include "recovery/backgroundsave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "device/database.h"
#include "fakepages.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "recovery/resultfile.h"
#include "recovery/rsdata.h"
#include "support/testfiles.h"

namespace {

// A lost-file result of many entries, so that a save of it is still running
// when the test stops it.
CRootNode* LargeTree(int folders, int filesPerFolder) {
    // Two levels under the root: LargeTree(3, 5) gives 3 folders and 15 files, 19 nodes with the
    // root. File names repeat from folder to folder.
    CRootNode* root = CRootNode::Create();
    for (int f = 0; f < folders; ++f) {
        CNode* folder = CNode::Create();
        CFATProfile* fp = CFATProfile::Create();
        fp->SetName(("folder" + std::to_string(f)).c_str());
        fp->SetAttributes(FILE_ATTRIBUTE_FOLDER);
        folder->SetProfile(fp);
        root->AddChild(folder);
        for (int i = 0; i < filesPerFolder; ++i) {
            CNode* file = CNode::Create();
            CFATProfile* p = CFATProfile::Create();
            p->SetName(("file" + std::to_string(i) + ".jpg").c_str());
            p->SetSize(i);
            file->SetProfile(p);
            folder->AddChild(file);
        }
    }
    return root;
}

// Polls about every millisecond. The condition is tested before the time limit, so one that
// already holds returns true without sleeping; after 30 seconds the result is false, and the test
// fails instead of hanging.
bool WaitUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class BackgroundSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSavedScanFolder(m_dir.path());
        CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    }
    void TearDown() override {
        // Comes first because m_dir and m_host are members, destroyed only after TearDown, and a
        // save may still be using them.
        CBackgroundSave::GetInstance().Stop();
        ForgetResultFileName();
        SetSavedScanFolder("");
    }
    [[nodiscard]] bool FolderEmpty() const { return std::filesystem::is_empty(m_dir.path()); }

    TempDir m_dir;
    FakeHost m_host;
};

TEST_F(BackgroundSaveTest, AFinishedSaveLeavesTheFileThatLoadsBack) {
    TreePage page;
    page.m_root = LargeTree(3, 5);
    m_host.deviceList.m_prev = &m_host.scanMode;
    page.m_prev = &m_host.deviceList;
    // Cleared so that the 1 expected below can only come from this call.
    CDataBase::GetInstance()->m_backgroundSaveStarted = 0;
    SaveResultFileAsync(&page);
    EXPECT_EQ(CDataBase::GetInstance()->m_backgroundSaveStarted.load(), 1);
    // Waits for the save to end by itself; an early Stop could cut it off and leave 0 as the
    // result.
    ASSERT_TRUE(WaitUntil([] { return !CBackgroundSave::GetInstance().IsRunning(); }));
    CBackgroundSave::GetInstance().Stop();  // joins the ended thread
    EXPECT_EQ(CBackgroundSave::GetInstance().GetResult(), 1);

    TreePage loaded;
    SavedPageSet host = m_host.Set();
    // The loaded tree goes to this empty page instead of the host's own one.
    host[PAGE_FILE_FOUND] = &loaded;
    EXPECT_EQ(LoadPages(&m_host.deviceList, (m_dir.path() + "/ts1.rs").c_str(), nullptr, host), &loaded);
    ASSERT_NE(loaded.m_root, nullptr);
    int folders = 0;
    // Counts only the root's direct children, so the 15 files below them do not add to the 3.
    for (CNode* n = loaded.m_root->GetFirstChild(); n; n = n->GetNextSibling()) ++folders;
    EXPECT_EQ(folders, 3);
}

TEST_F(BackgroundSaveTest, StopWaitsForTheThreadAndLeavesNoFile) {
    m_host.Chain(m_host.fileFound);
    m_host.fileFound.m_blockUntilStopped = true;
    ASSERT_TRUE(CBackgroundSave::GetInstance().Start(&m_host.fileFound, SCAN_MODE_LOST_FILE));
    // Until the page reports that it is blocking, Stop might arrive before the save has reached
    // it, and a stop in mid-save would go untested.
    ASSERT_TRUE(WaitUntil([&] { return m_host.fileFound.m_blocking.load(); }));
    EXPECT_TRUE(CBackgroundSave::GetInstance().IsRunning());
    CBackgroundSave::GetInstance().Stop();
    EXPECT_FALSE(CBackgroundSave::GetInstance().IsRunning());
    EXPECT_EQ(CBackgroundSave::GetInstance().GetResult(), 0);
    EXPECT_TRUE(FolderEmpty());
    CBackgroundSave::GetInstance().Stop();  // nothing running: returns at once

    // A new start stops the save still running first (this one would never
    // end on its own).
    m_host.fileFound.m_blocking = false;
    ASSERT_TRUE(CBackgroundSave::GetInstance().Start(&m_host.fileFound, SCAN_MODE_LOST_FILE));
    // Relies on the flag having been cleared before the start; a value left from the first save
    // would end this wait too early.
    ASSERT_TRUE(WaitUntil([&] { return m_host.fileFound.m_blocking.load(); }));
    FakeHost second;
    second.Chain(second.fileFound);
    ASSERT_TRUE(CBackgroundSave::GetInstance().Start(&second.fileFound, SCAN_MODE_LOST_FILE));
    ASSERT_TRUE(WaitUntil([] { return !CBackgroundSave::GetInstance().IsRunning(); }));
    CBackgroundSave::GetInstance().Stop();
    // The blocked save could only have ended with 0, so this 1 belongs to the second host.
    EXPECT_EQ(CBackgroundSave::GetInstance().GetResult(), 1);
    EXPECT_EQ(second.fileFound.m_saves, 1);
}

// What Back, Home and quitting do: stop the save, then free what it reads.
// Under AddressSanitizer a save still reading the tree would be caught here.
TEST_F(BackgroundSaveTest, NothingIsFreedUnderARunningSave) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        TreePage page;
        // 40 folders of 2500 files make 100,000 files.
        page.m_root = LargeTree(40, 2500);
        m_host.deviceList.m_prev = &m_host.scanMode;
        page.m_prev = &m_host.deviceList;
        ASSERT_TRUE(CBackgroundSave::GetInstance().Start(&page, SCAN_MODE_LOST_FILE));
        // Stop at once, after a moment, and (last round) only once it ended.
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (round % 3 == 2) {
            ASSERT_TRUE(WaitUntil([] { return !CBackgroundSave::GetInstance().IsRunning(); }));
        }
        // Must precede the delete: the thread reads the tree until Stop returns.
        CBackgroundSave::GetInstance().Stop();
        DeleteResultTree(page.m_root);
        page.m_root = nullptr;
        // A save that was stopped leaves nothing; one that ended, its file.
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path()))
            EXPECT_EQ(e.path().extension(), ".rs") << e.path();
        // Decided by the result and not by the round, since a save may finish before an early Stop
        // reaches it.
        if (CBackgroundSave::GetInstance().GetResult() == 0) {
            EXPECT_TRUE(FolderEmpty());
        }
        // Each round starts with no remembered name and an empty folder. remove_all accepts a
        // missing file, as after a stopped save.
        ForgetResultFileName();
        std::filesystem::remove_all(m_dir.path() + "/ts1.rs");
    }
}

TEST_F(BackgroundSaveTest, ALoadStopsTheSaveFirst) {
    m_host.Chain(m_host.fileFound);
    ASSERT_EQ(SavePages(&m_host.fileFound), 1);
    const std::string saved = GetResultFilePath();

    FakeHost busy;
    busy.Chain(busy.fileFound);
    busy.fileFound.m_blockUntilStopped = true;
    ASSERT_TRUE(CBackgroundSave::GetInstance().Start(&busy.fileFound, SCAN_MODE_LOST_FILE));
    ASSERT_TRUE(WaitUntil([&] { return busy.fileFound.m_blocking.load(); }));
    FakeHost fresh;
    EXPECT_EQ(LoadResultFile(&fresh.deviceList, saved.c_str(), nullptr, fresh.Set()), &fresh.fileFound);
    // The busy save cannot end unaided, so the load must have stopped it.
    EXPECT_FALSE(CBackgroundSave::GetInstance().IsRunning());
    EXPECT_EQ(CBackgroundSave::GetInstance().GetResult(), 0);
}

}  // namespace

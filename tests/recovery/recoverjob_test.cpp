#include "recovery/recoverjob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#include "device/database.h"
#include "device/device.h"
#include "filesystem/node.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rawtreebuilder.h"
#include "platform/disks.h"
#include "platform/outputdir.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// A result tree of test records; sector i of the device holds bytes of value
// i & 0xFF, so each file's content shows where it came from.
class TestTree {
public:
    TestTree() {
        m_root = CNode::Create();
        m_rootProfile = CTestProfile::Folder("root");
        m_root->SetProfile(m_rootProfile);
        m_root->SetGeometry(0, 1);
        m_profiles.emplace_back(m_rootProfile);
    }
    ~TestTree() {
        Root();
        ReleaseNodeTree(m_root);
    }
    CNode* Folder(CNode* parent, const char* name) {
        auto* profile = CTestProfile::Folder(name);
        return Add(parent, profile);
    }
    // A file of one sector's bytes (size bytes, at most 512).
    CNode* File(CNode* parent, const char* name, int64_t sector, int64_t size = 100) {
        auto* profile = new CTestProfile(name, size);
        profile->m_runs = {{sector, 1}};
        return Add(parent, profile);
    }
    CNode* Add(CNode* parent, CTestProfile* profile) {
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        m_pending.emplace_back(parent ? parent : m_root, node);
        m_profiles.emplace_back(profile);
        return node;
    }
    // Links what was added: AddChild puts a child first, so linking in
    // reverse leaves every folder's children in the order they were added.
    CNode* Root() {
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) it->first->AddChild(it->second);
        m_pending.clear();
        return m_root;
    }
    CTestProfile* RootProfile() const { return m_rootProfile; }

private:
    CNode* m_root;
    CTestProfile* m_rootProfile;
    std::vector<std::unique_ptr<CTestProfile>> m_profiles;
    std::vector<std::pair<CNode*, CNode*>> m_pending;
};

std::unique_ptr<CMemoryDevice> NumberedDevice(uint64_t sectors) {
    auto device = std::make_unique<CMemoryDevice>(sectors, 512);
    for (uint64_t s = 0; s < sectors; ++s) std::fill_n(device->SectorData(s), 512, static_cast<uint8_t>(s));
    return device;
}

// Every entry under a folder (links not followed) with its type, size, time
// and link target: what "nothing changed" is checked against.
std::map<std::string, std::string> Snapshot(const std::string& top) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // A folder's own time moves when entries are added; its entries tell.
        std::string what = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode))
            what += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
        if (it->is_symlink()) what += " -> " + fs::read_symlink(it->path()).string();
        out[it->path().string()] = what;
    }
    return out;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MakeSafePathComponent, HostileNamesBecomeOneComponent) {
    const std::string longName(300, 'n');
    const std::string longText = longName + ".txt";
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {nullptr, "_"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"...", "..."},
        {"a/b", "a_b"},
        {"\0hidden", "_"},     // a name read up to its NUL: nothing is left
        {"nul\0/x", "nul"},
        {"../../x", ".._.._x"},
        {"/etc/passwd", "_etc_passwd"},
        {"tab\there", "tab_here"},
        {"del\x7F", "del_"},
        {"bad\xFF\xFEutf", "bad\xEF\xBF\xBD\xEF\xBF\xBDutf"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {longName.c_str(), std::string(255, 'n')},
        {longText.c_str(), std::string(251, 'n') + ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        const std::string safe = MakeSafePathComponent(c.name);
        EXPECT_EQ(safe, c.expected);
        EXPECT_FALSE(IsUnsafePathComponent(safe.c_str()));
    }
    // A long name of 2-byte characters is never cut inside one.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    const std::string cut = MakeSafePathComponent(wide.c_str());
    EXPECT_EQ(cut.size(), 254u);
}

class RecoverJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_device = NumberedDevice(64);
        m_destination = m_dir.File("dest");
        m_savedBytesPerSector = CDataBase::GetInstance()->m_bytesPerSector.exchange(512);
    }
    void TearDown() override {
        platform::SetOutputSpaceLimitForTests(-1);
        CDataBase::GetInstance()->m_bytesPerSector = m_savedBytesPerSector;
    }
    int Run(CRecoverJob& job, IFileRecoverCallback* callback = nullptr) {
        return job.RecoverAll(callback, m_device.get(), m_tree.Root(), m_destination.c_str(), m_output,
                              sizeof(m_output));
    }
    std::vector<uint8_t> Content(const std::string& relative) {
        return ReadFileBytes(std::string(m_output) + "/" + relative);
    }

    TempDir m_dir;
    TestTree m_tree;
    std::unique_ptr<CMemoryDevice> m_device;
    std::string m_destination;
    char m_output[520] = {};
    uint32_t m_savedBytesPerSector = 0;
};

TEST_F(RecoverJobTest, WritesTheCheckedTreeUnderRecoveredFiles) {
    CNode* docs = m_tree.Folder(nullptr, "docs");
    m_tree.File(docs, "a.txt", 3, 10);
    m_tree.File(nullptr, "top.bin", 4, 512);
    CNode* skipped = m_tree.File(nullptr, "unchecked.txt", 5);
    static_cast<CTestProfile*>(skipped->GetProfile())->SetCheck(CHECK_NONE);
    CNode* partly = m_tree.Folder(nullptr, "partly");
    static_cast<CTestProfile*>(partly->GetProfile())->SetCheck(CHECK_PARTIAL);
    m_tree.File(partly, "in.txt", 6, 1);

    CRecordingCallback callback;
    m_destination += "/missing/levels/";  // made first; a trailing '/' is fine
    CRecoverJob job;
    EXPECT_EQ(Run(job, &callback), 1);
    EXPECT_EQ(std::string(m_output), m_dir.File("dest/missing/levels/Recovered Files"));
    EXPECT_EQ(job.m_outputFolderName, "Recovered Files");
    EXPECT_EQ(Content("docs/a.txt"), std::vector<uint8_t>(10, 3));
    EXPECT_EQ(Content("top.bin"), std::vector<uint8_t>(512, 4));
    EXPECT_EQ(Content("partly/in.txt"), std::vector<uint8_t>(1, 6));
    EXPECT_FALSE(fs::exists(std::string(m_output) + "/unchecked.txt"));
    EXPECT_EQ(job.m_filesRecovered, 3u);
    EXPECT_TRUE(job.GetIssues().empty());
    EXPECT_TRUE(job.m_endReason.empty());
    EXPECT_EQ(callback.m_filesDone, 3u);

    // A second run never touches the first one's folder.
    const auto before = Snapshot(m_output);
    CRecoverJob again;
    EXPECT_EQ(Run(again), 1);
    EXPECT_EQ(again.m_outputFolderName, "Recovered Files1");
    EXPECT_EQ(Snapshot(m_dir.File("dest/missing/levels/Recovered Files")), before);
}

TEST_F(RecoverJobTest, AnUncheckedRootWritesNothingButTheDestination) {
    m_tree.File(nullptr, "a.txt", 3);
    m_tree.RootProfile()->SetCheck(CHECK_NONE);
    m_destination += "/new";
    CRecoverJob job;
    EXPECT_EQ(Run(job), 0);
    EXPECT_TRUE(fs::is_directory(m_destination));
    EXPECT_TRUE(fs::is_empty(m_destination));
}

TEST_F(RecoverJobTest, HostileNamesAndAPlantedLinkStayInsideTheOutputFolder) {
    fs::create_directories(m_destination);
    const std::string outside = m_dir.File("outside");
    fs::create_directories(outside);
    fs::create_symlink(outside, m_destination + "/Recovered Files");
    const std::string longName(256, 'L');
    const char* hostile[] = {"", ".", "..", "a/b", "../../x", "/abs", "nul\x01", "bad\xFF\xFE", longName.c_str()};
    int sector = 1;
    for (const char* name : hostile) m_tree.File(nullptr, name, sector++, 5);
    CNode* up = m_tree.Folder(nullptr, "..");
    m_tree.File(up, "..", sector++, 5);
    CNode* escape = m_tree.Folder(nullptr, "../../etc");
    m_tree.File(escape, "passwd", sector++, 5);

    const auto before = Snapshot(m_dir.path());
    CRecoverJob job;
    EXPECT_EQ(Run(job), 1);
    EXPECT_EQ(job.m_outputFolderName, "Recovered Files1");
    EXPECT_EQ(job.m_filesRecovered, 11u);

    // Everything new lies under the output folder; nothing else changed.
    const std::string output = m_destination + "/Recovered Files1";
    auto after = Snapshot(m_dir.path());
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.rfind(output, 0) == 0) it = after.erase(it);
        else ++it;
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::is_empty(outside));

    const std::vector<std::string> expected = {
        ".._.._etc", ".._.._x", std::string(255, 'L'), "_", "_.", "_..", "_..1", "_abs", "a_b",
        "bad\xEF\xBF\xBD\xEF\xBF\xBD", "nul_"};
    EXPECT_EQ(Names(output), expected);
    EXPECT_EQ(Content("_.."), std::vector<uint8_t>(5, 3));        // the file ".."
    EXPECT_EQ(Content("_..1/_.."), std::vector<uint8_t>(5, 10));  // ".." inside the folder ".."
    EXPECT_EQ(Content(".._.._etc/passwd"), std::vector<uint8_t>(5, 11));
}

TEST_F(RecoverJobTest, SameNamesAreNumberedAndNothingIsOverwritten) {
    m_tree.File(nullptr, "a.txt", 1);
    m_tree.File(nullptr, "a.txt", 2);
    m_tree.File(nullptr, "README", 3);
    m_tree.File(nullptr, "README", 4);
    m_tree.Folder(nullptr, "dup");
    m_tree.Folder(nullptr, "dup");
    const std::string longName = std::string(300, 'L') + ".txt";
    m_tree.File(nullptr, longName.c_str(), 1);
    m_tree.File(nullptr, longName.c_str(), 2);
    // 1000 numbered twins: n.txt, n_000.txt ... n_999.txt, then n_1000.txt.
    for (int i = 0; i < 1002; ++i) m_tree.File(nullptr, "n.txt", 5 + i % 50, 1);
    CRecoverJob job;
    EXPECT_EQ(Run(job), 1);
    EXPECT_EQ(job.m_filesRecovered, 1008u);
    EXPECT_EQ(Content(std::string(251, 'L') + ".txt")[0], 1);
    EXPECT_EQ(Content(std::string(247, 'L') + "_000.txt")[0], 2);
    EXPECT_EQ(Content("a.txt")[0] + Content("a_000.txt")[0], 1 + 2);
    EXPECT_EQ(Content("README")[0] + Content("README_000")[0], 3 + 4);
    EXPECT_TRUE(fs::is_directory(std::string(m_output) + "/dup"));
    EXPECT_TRUE(fs::is_directory(std::string(m_output) + "/dup1"));
    EXPECT_TRUE(fs::exists(std::string(m_output) + "/n_999.txt"));
    EXPECT_EQ(Content("n_1000.txt"), std::vector<uint8_t>(1, static_cast<uint8_t>(5 + 1001 % 50)));
    EXPECT_TRUE(job.GetIssues().empty());
}

TEST_F(RecoverJobTest, AFolderThatCannotBeMadeSendsItsFilesToPathAbnormalFiles) {
    // A chain deeper than the job makes folders for.
    CNode* folder = nullptr;
    for (int depth = 0; depth < CRecoverJob::kMaxFolderDepth + 3; ++depth) folder = m_tree.Folder(folder, "d");
    m_tree.File(folder, "deep.txt", 7, 3);
    m_tree.File(folder, "deep.txt", 8, 3);
    CRecoverJob job;
    EXPECT_EQ(Run(job), 1);
    EXPECT_EQ(job.m_filesRecovered, 2u);
    EXPECT_EQ(job.m_foldersFailed, 1u);
    ASSERT_EQ(job.GetIssues().size(), 1u);
    EXPECT_EQ(job.GetIssues()[0].reason, "folder nested too deep");
    EXPECT_EQ(Content("Path Abnormal Files/deep.txt"), std::vector<uint8_t>(3, 7));
    EXPECT_EQ(Content("Path Abnormal Files/deep_000.txt"), std::vector<uint8_t>(3, 8));
    // Nothing landed in the bare destination.
    EXPECT_EQ(Names(m_destination), std::vector<std::string>{"Recovered Files"});
}

TEST_F(RecoverJobTest, NoFreeOutputFolderNumberIsAnError) {
    fs::create_directories(m_destination + "/Recovered Files");
    constexpr int kLimit = 20;  // stands for 9999, which takes long to fill
    for (int i = 1; i <= kLimit; ++i) fs::create_directory(m_destination + "/Recovered Files" + std::to_string(i));
    m_tree.File(nullptr, "a.txt", 1);
    const auto before = Snapshot(m_destination);
    CRecoverJob job;
    job.SetMaxFolderNumberForTests(kLimit);
    EXPECT_EQ(Run(job), 0);
    EXPECT_EQ(job.m_endReason, "cannot create output folder");
    EXPECT_EQ(Snapshot(m_destination), before);
}

TEST_F(RecoverJobTest, IncompleteAndSkippedFilesAreListedWithTheirReasons) {
    m_device->FailSector(9);
    auto* bad = new CTestProfile("bad.bin", 3 * 512);
    bad->m_runs = {{8, 3}};
    m_tree.Add(nullptr, bad);
    auto* negative = new CTestProfile("negative.bin", -1);
    m_tree.Add(nullptr, negative);
    m_tree.File(nullptr, "good.txt", 2);
    CRecoverJob job;
    EXPECT_EQ(Run(job), 1);
    EXPECT_EQ(job.m_filesRecovered, 1u);
    EXPECT_EQ(job.m_filesIncomplete, 1u);
    EXPECT_EQ(job.m_filesSkipped, 1u);
    ASSERT_EQ(job.GetIssues().size(), 2u);
    EXPECT_EQ(job.GetIssues()[0].path, "bad.bin");
    EXPECT_TRUE(job.GetIssues()[0].incomplete);
    EXPECT_EQ(job.GetIssues()[0].reason, "1 unreadable sectors written as zeros");
    EXPECT_EQ(job.GetIssues()[1].path, "negative.bin");
    EXPECT_EQ(job.GetIssues()[1].reason, "negative size");
    // The partial file keeps what was read; a skipped file leaves nothing behind.
    auto expected = std::vector<uint8_t>(512, 8);
    expected.insert(expected.end(), 512, 0);
    expected.insert(expected.end(), 512, 10);
    EXPECT_EQ(Content("bad.bin"), expected);
    EXPECT_FALSE(fs::exists(std::string(m_output) + "/negative.bin"));
}

// A carved file whose end no walk found is written up to where the next
// carved file starts, and only ever counted as recovered in part, with why;
// the preview's copy says the same. A carved "JPG" whose bytes are no
// picture fails its check: recovered in part too.
TEST_F(RecoverJobTest, ACarvedFileOfUnknownSizeIsRecoveredInPartWithItsReason) {
    CRawFileInfoList list;
    for (const auto& [start, size, type] : {std::tuple{10ull, 0ull, RAW_FILE_TYPE_MP3},
                                            std::tuple{14ull, 600ull, RAW_FILE_TYPE_JPG},
                                            std::tuple{20ull, 0ull, RAW_FILE_TYPE_OGG}}) {
        auto info = std::make_unique<CRawFileInfo>();
        info->m_startSector = start;
        info->m_size = size;
        info->m_type = type;
        list.Add(std::move(info));
    }
    CNode* root = BuildRawFileTree(m_device.get(), &list, nullptr);
    ASSERT_NE(root, nullptr);
    std::map<std::string, CNode*> byName;
    WalkPreOrder(root, [&](CNode* n) {
        n->GetProfile()->SetCheckState(CHECK_ALL);
        if (!n->GetProfile()->IsFolder()) byName[n->GetProfile()->GetName()] = n;
        return true;
    });
    ASSERT_EQ(byName.size(), 3u);
    CRecoverJob job;
    ASSERT_EQ(job.RecoverAll(nullptr, m_device.get(), root, m_destination.c_str(), m_output, sizeof(m_output)), 1);
    EXPECT_EQ(job.m_filesRecovered, 0u);
    EXPECT_EQ(job.m_filesIncomplete, 3u);
    ASSERT_EQ(job.GetIssues().size(), 3u);
    for (const RecoverIssue& issue : job.GetIssues()) {
        SCOPED_TRACE(issue.path);
        EXPECT_TRUE(issue.incomplete);
        const bool picture = issue.path.find(".JPG") != std::string::npos;
        EXPECT_EQ(issue.reason, picture ? kReasonCarvedNotConfirmed : kReasonSizeUnknown);
    }
    // What was written: the MP3 up to the JPEG, the Ogg file up to the device's end.
    std::map<std::string, std::vector<uint8_t>> written;
    for (const auto& entry : fs::recursive_directory_iterator(m_output))
        if (entry.is_regular_file()) written[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    std::vector<uint8_t> mp3, ogg;
    for (uint8_t s = 10; s < 14; ++s) mp3.insert(mp3.end(), 512, s);
    for (uint8_t s = 20; s < 64; ++s) ogg.insert(ogg.end(), 512, s);
    EXPECT_EQ(written["File001.MP3"], mp3);
    EXPECT_EQ(written["File001.OGG"], ogg);
    EXPECT_EQ(written["File001.JPG"].size(), 600u);

    CRecoverJob single;
    const std::string target = m_dir.File("preview.mp3");
    EXPECT_EQ(single.RecoverSingleFile(nullptr, m_device.get(), byName["File001.MP3"], target.c_str(), 1), 0);
    EXPECT_FALSE(single.GetExtractOutcome().whole);
    EXPECT_TRUE(single.GetExtractOutcome().bytesRead);
    EXPECT_EQ(single.GetExtractOutcome().reason, kReasonSizeUnknown);
    EXPECT_EQ(ReadFileBytes(target), mp3);
    DeleteNodeTree(root);
}

// A destination that fills in the middle of a file: the file is kept as
// "<name>.partial", numbered past a ticked file of that name, never under
// its own name; the ticked files after it are counted and listed as not
// written, unread; the report beside the files lists every one.
TEST_F(RecoverJobTest, AFullDestinationLeavesNoCutFileUnderItsName) {
    CNode* a = m_tree.Folder(nullptr, "a");
    m_tree.File(a, "f0", 1, 512);
    m_tree.File(a, "f1", 2, 512);
    m_tree.File(nullptr, "f2.partial", 3, 10);
    m_tree.File(nullptr, "f2", 4, 512);
    CNode* b = m_tree.Folder(nullptr, "b");
    m_tree.File(b, "f3", 5, 512);
    CNode* c = m_tree.Folder(b, "c");
    m_tree.File(c, "f4", 6, 512);
    CNode* unticked = m_tree.File(b, "u", 7, 512);
    static_cast<CTestProfile*>(unticked->GetProfile())->SetCheck(CHECK_NONE);
    m_tree.File(nullptr, "f5", 8, 512);
    m_tree.Root();
    platform::SetOutputSpaceLimitForTests(2 * 512 + 10 + 100);
    CRecoverJob job;
    EXPECT_EQ(Run(job), 1);
    EXPECT_EQ(job.m_endReason, "destination full");
    EXPECT_EQ(job.m_filesRecovered, 3u);
    EXPECT_EQ(job.m_filesIncomplete, 1u);
    EXPECT_EQ(job.m_filesSkipped, 0u);
    EXPECT_EQ(job.m_filesNotReached, 3u);
    EXPECT_EQ(job.FilesTicked(), 7u);
    EXPECT_EQ(job.GetNotReached(), (std::vector<std::string>{"b/f3", "b/c/f4", "f5"}));
    ASSERT_EQ(job.GetIssues().size(), 1u);
    EXPECT_EQ(job.GetIssues()[0].path, "f2_000.partial");
    EXPECT_EQ(job.GetIssues()[0].reason, "destination full: cut at 100 of 512 bytes");
    EXPECT_TRUE(job.GetIssues()[0].incomplete);
    EXPECT_TRUE(job.GetIssues()[0].cut);

    // Nothing under the cut file's name, the ticked ".partial" file as it
    // was, the cut bytes kept, no folder made for files never reached, and
    // nothing of the room held for the report.
    EXPECT_EQ(Names(m_output), (std::vector<std::string>{"Recovery report.txt", "a", "f2.partial", "f2_000.partial"}));
    EXPECT_EQ(Content("f2.partial"), std::vector<uint8_t>(10, 3));
    EXPECT_EQ(Content("f2_000.partial"), std::vector<uint8_t>(100, 4));
    EXPECT_EQ(job.m_reportName, "Recovery report.txt");
    EXPECT_EQ(job.m_reportError, "");
    const std::vector<uint8_t> report = Content("Recovery report.txt");
    EXPECT_EQ(std::string(report.begin(), report.end()),
              "Recovery report\n"
              "\n"
              "Recovered to: " + std::string(m_output) + "\n"
              "Ended early: destination full\n"
              "\n"
              "7 ticked files:\n"
              "  3 written whole\n"
              "  1 written in part\n"
              "  3 not written\n"
              "\n"
              "Written in part, by path under the output folder:\n"
              "f2_000.partial: destination full: cut at 100 of 512 bytes\n"
              "\n"
              "Not written, by the path each would have had:\n"
              "b/f3: not written: destination full\n"
              "b/c/f4: not written: destination full\n"
              "f5: not written: destination full\n");
}

// A destination full before a file's first byte: nothing of it is left, and
// it is not written like the files after it.
TEST_F(RecoverJobTest, AFullDestinationBeforeAFileLeavesNothingOfIt) {
    for (int i = 0; i < 4; ++i) m_tree.File(nullptr, ("f" + std::to_string(i)).c_str(), 1 + i, 512);
    platform::SetOutputSpaceLimitForTests(2 * 512);
    CRecoverJob job;
    EXPECT_EQ(Run(job), 1);
    EXPECT_EQ(job.m_endReason, "destination full");
    EXPECT_EQ(job.m_filesRecovered, 2u);
    EXPECT_EQ(job.m_filesIncomplete, 0u);
    EXPECT_EQ(job.m_filesNotReached, 2u);
    EXPECT_EQ(job.GetNotReached(), (std::vector<std::string>{"f2", "f3"}));
    EXPECT_TRUE(job.GetIssues().empty());
    EXPECT_EQ(Names(m_output), (std::vector<std::string>{"Recovery report.txt", "f0", "f1"}));
}

// A cancel seen in the middle of a file cuts it: kept as "<name>.partial".
// One seen at a file's last call, once every byte is copied, keeps the file
// under its name, counted whole.
TEST_F(RecoverJobTest, ACancelStopsTheWalk) {
    m_device = NumberedDevice(512);
    m_tree.File(nullptr, "s0", 1, 512);
    auto* big = new CTestProfile("big.bin", 200 * 512);
    big->m_runs = {{100, 200}};
    m_tree.Add(nullptr, big);
    m_tree.File(nullptr, "s1", 2, 512);
    m_tree.File(nullptr, "s2", 3, 512);
    m_tree.Root();
    struct Case {
        const char* what;
        int cancelAtAdd;
        uint64_t recovered, incomplete, notReached;
        std::vector<std::string> names;
    } cases[] = {
        {"in the middle of a file", 2, 1, 1, 2, {"Recovery report.txt", "big.bin.partial", "s0"}},
        {"at a file's last call", 1, 1, 0, 3, {"Recovery report.txt", "s0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingCallback callback;
        callback.m_cancelAtAdd = c.cancelAtAdd;
        CRecoverJob job;
        EXPECT_EQ(Run(job, &callback), 1);
        EXPECT_EQ(job.m_endReason, "cancelled");
        EXPECT_EQ(job.m_filesRecovered, c.recovered);
        EXPECT_EQ(job.m_filesIncomplete, c.incomplete);
        EXPECT_EQ(job.m_filesNotReached, c.notReached);
        EXPECT_EQ(job.FilesTicked(), 4u);
        EXPECT_EQ(Names(m_output), c.names);
        EXPECT_EQ(Content("s0"), std::vector<uint8_t>(512, 1));
        if (c.incomplete) {
            ASSERT_EQ(job.GetIssues().size(), 1u);
            EXPECT_EQ(job.GetIssues()[0].path, "big.bin.partial");
            EXPECT_EQ(job.GetIssues()[0].reason, "cancelled: cut at 65536 of 102400 bytes");
            EXPECT_EQ(Content("big.bin.partial").size(), 65536u);
            EXPECT_EQ(job.GetNotReached(), (std::vector<std::string>{"s1", "s2"}));
        } else {
            EXPECT_EQ(job.GetNotReached(), (std::vector<std::string>{"big.bin", "s1", "s2"}));
        }
    }
}

// A deleted file copied whole before a cancel was seen is not counted whole
// unchecked: its check is made then, or, when it would have run beside the
// next copies, said not made. Either way it stays under its name.
TEST_F(RecoverJobTest, ADeletedFileCopiedBeforeACancelIsCheckedOrSaidNotChecked) {
    CNode* node = m_tree.File(nullptr, "photo.jpg", 9, 512);
    static_cast<CTestProfile*>(node->GetProfile())->SetStatusBits(PROFILE_STATUS_DELETED);
    m_tree.File(nullptr, "after.txt", 10, 512);
    m_tree.Root();
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "check beside the next copy" : "check right after the copy");
        auto* profile = static_cast<CTestProfile*>(node->GetProfile());
        profile->SetStatusBits(PROFILE_STATUS_DELETED);
        profile->SetProof(CProfileBase::Proof::Owed);
        CRecordingCallback callback;
        callback.m_cancelAtAdd = 1;
        CRecoverJob job;
        job.SetCheckBesideBytesForTests(beside ? 256 : 1 << 20);
        EXPECT_EQ(Run(job, &callback), 1);
        EXPECT_EQ(job.m_endReason, "cancelled");
        EXPECT_EQ(job.m_filesRecovered, 0u);
        EXPECT_EQ(job.m_filesIncomplete, 1u);
        ASSERT_EQ(job.GetIssues().size(), 1u);
        EXPECT_EQ(job.GetIssues()[0].path, "photo.jpg");
        // Sector 9's bytes are no JPEG: the check, when made, says so.
        if (beside) EXPECT_EQ(job.GetIssues()[0].reason, kReasonNotChecked);
        else EXPECT_NE(job.GetIssues()[0].reason, kReasonNotChecked);
        EXPECT_FALSE(job.GetIssues()[0].cut);
        EXPECT_EQ(Content("photo.jpg"), std::vector<uint8_t>(512, 9));
        EXPECT_EQ(job.GetNotReached(), std::vector<std::string>{"after.txt"});
    }
}

// The report never takes a recovered file's name, nor replaces anything;
// a run where every file was written whole leaves none, and nothing of the
// room held for it.
TEST_F(RecoverJobTest, TheReportTakesAFreeNameAndOnlyWhenSomethingIsMissing) {
    m_tree.File(nullptr, kReportFileName, 1, 20);
    CNode* bad = m_tree.File(nullptr, "bad.bin", 2, 100);
    m_tree.Root();
    CRecoverJob whole;
    static_cast<CTestProfile*>(bad->GetProfile())->SetCheck(CHECK_NONE);
    EXPECT_EQ(Run(whole), 1);
    EXPECT_EQ(whole.m_reportName, "");
    EXPECT_EQ(Names(m_output), (std::vector<std::string>{kReportFileName}));

    static_cast<CTestProfile*>(bad->GetProfile())->SetCheck(CHECK_ALL);
    static_cast<CTestProfile*>(bad->GetProfile())->SetSizeValue(-1);
    CRecoverJob notWhole;
    EXPECT_EQ(Run(notWhole), 1);
    EXPECT_EQ(notWhole.m_reportName, "Recovery report_000.txt");
    EXPECT_EQ(Names(m_output), (std::vector<std::string>{kReportFileName, "Recovery report_000.txt"}));
    EXPECT_EQ(Content(kReportFileName), std::vector<uint8_t>(20, 1));
    const std::vector<uint8_t> report = Content("Recovery report_000.txt");
    EXPECT_NE(std::string(report.begin(), report.end()).find("\nbad.bin: negative size\n"), std::string::npos);
}

TEST_F(RecoverJobTest, UnreadableSectorsOfADiskImageBecomeZerosAlone) {
    // A disk image whose sectors 20 and 21 fail with EIO.
    std::vector<uint8_t> image(64 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / 512 + 1);
    const std::string path = m_dir.File("disk.img");
    ASSERT_TRUE(WriteFileBytes(path, image));
    platform::DiskInfo disk;
    disk.path = path;
    disk.name = "loop9";
    disk.bytesPerSector = 512;
    disk.failingBytes = {{20 * 512, 22 * 512}};
    platform::SetInjectedDisks({disk});
    CDevice device(0);

    auto* file = new CTestProfile("damaged.bin", 40 * 512);
    file->m_runs = {{10, 40}};
    m_tree.Add(nullptr, file);
    CRecoverJob job;
    EXPECT_EQ(job.RecoverAll(nullptr, &device, m_tree.Root(), m_destination.c_str(), m_output, sizeof(m_output)), 1);
    platform::ClearInjectedDisks();
    EXPECT_EQ(job.m_filesIncomplete, 1u);
    ASSERT_EQ(job.GetIssues().size(), 1u);
    EXPECT_EQ(job.GetIssues()[0].reason, "2 unreadable sectors written as zeros");
    std::vector<uint8_t> expected(image.begin() + 10 * 512, image.begin() + 50 * 512);
    std::fill(expected.begin() + 10 * 512, expected.begin() + 12 * 512, 0);
    EXPECT_EQ(Content("damaged.bin"), expected);
}

// Another card put in the reader after the disk was listed: the node and
// the descriptor stay, and only the check before the reads stops a preview,
// a thumbnail or a recovery run from writing the new card's bytes as the file.
// The file is flagged as not read from the scanned disk, not as unreadable.
TEST_F(RecoverJobTest, AnotherCardBehindTheDiskIsNotReadAsTheScannedOne) {
    const auto imageOf = [](uint8_t tag) {
        std::vector<uint8_t> image(64 * 512);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(tag + i / 512);
        return image;
    };
    const std::string path = m_dir.File("card.img");
    platform::DiskInfo disk;
    disk.path = path;
    disk.bytesPerSector = 512;
    auto* file = new CTestProfile("photo.jpg", 8 * 512);
    file->m_runs = {{10, 8}};
    CNode* node = m_tree.Add(nullptr, file);
    m_tree.Root();
    const std::vector<uint8_t> zeros(8 * 512, 0);
    for (const char* how : {"a thumbnail", "a preview", "a recovery run"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(WriteFileBytes(path, imageOf(1)));
        CDevice device(0, disk);
        device.KeepWitness(0);
        ASSERT_TRUE(WriteFileBytes(path, imageOf(101)));  // in place: the same node
        CRecoverJob job;
        const std::string what = how;
        if (what == "a recovery run") {
            ASSERT_EQ(job.RecoverAll(nullptr, &device, m_tree.Root(), m_destination.c_str(), m_output,
                                     sizeof(m_output)),
                      1);
            EXPECT_EQ(job.m_filesDiskAway, 1u);
            EXPECT_EQ(job.m_filesIncomplete, 0u);
            ASSERT_EQ(job.GetIssues().size(), 1u);
            EXPECT_EQ(job.GetIssues()[0].reason, kReasonDiskAwayNotWritten);
            EXPECT_FALSE(job.GetIssues()[0].incomplete);
            // Nothing left of it, nor the output folder made for it.
            EXPECT_EQ(job.m_outputPath, "");
            EXPECT_FALSE(std::filesystem::exists(m_destination + "/Recovered Files"));
        } else {
            const std::string target = m_dir.File(what == "a preview" ? "preview.jpg" : "thumbnail.jpg");
            EXPECT_EQ(job.RecoverSingleFile(nullptr, &device, node, target.c_str(), what == "a preview"), 0);
            EXPECT_EQ(ReadFileBytes(target), zeros);
            EXPECT_TRUE(job.GetExtractOutcome().diskAway);
            EXPECT_FALSE(job.GetExtractOutcome().bytesRead);
            EXPECT_EQ(job.GetExtractOutcome().reason, kReasonDiskAway);
        }
    }
}

// A single file's extraction says whether its bytes were read: whole, or
// from a layout the tree guessed (worth a look), or not read at all.
TEST_F(RecoverJobTest, AnExtractionTellsBytesReadFromBytesNotRead) {
    CMemoryDevice device(64, 512);
    for (uint64_t s = 0; s < 64; ++s) std::fill_n(device.SectorData(s), 512, static_cast<uint8_t>(s));
    device.FailSector(21);
    const struct {
        const char* what;
        uint8_t status;
        std::vector<DataRun> runs;
        int64_t size;
        bool whole, bytesRead;
        const char* reason;
    } cases[] = {
        {"whole", PROFILE_STATUS_DELETED, {{10, 2}}, 1024, true, true, ""},
        {"first cluster guessed", PROFILE_STATUS_DELETED | PROFILE_STATUS_FIRST_CLUSTER_GUESSED, {{10, 2}}, 1024,
         false, true, kReasonFirstClusterGuessed},
        {"overwritten", PROFILE_STATUS_DELETED | PROFILE_STATUS_OVERWRITTEN, {{10, 2}}, 1024, false, true,
         kReasonOverwritten},
        {"layout guessed", PROFILE_STATUS_CHAIN_DAMAGED, {{10, 2}}, 1024, false, true, kReasonChainDamaged},
        {"an unreadable sector", 0, {{20, 2}}, 1024, false, false, "1 unreadable sectors written as zeros"},
        {"guessed, on an unreadable sector", PROFILE_STATUS_FIRST_CLUSTER_GUESSED, {{20, 2}}, 1024, false, false,
         kReasonFirstClusterGuessed},
        {"guessed, its extents short", PROFILE_STATUS_FIRST_CLUSTER_GUESSED, {{10, 1}}, 1024, false, false,
         kReasonFirstClusterGuessed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A type without a content check: these bytes are no file's.
        auto* file = new CTestProfile("notes.txt", c.size);
        file->m_runs = c.runs;
        file->SetStatusBits(c.status);
        CNode* node = m_tree.Add(nullptr, file);
        CRecoverJob job;
        const std::string target = m_dir.File("extract.txt");
        EXPECT_EQ(job.RecoverSingleFile(nullptr, &device, node, target.c_str(), 0), c.whole ? 1 : 0);
        const ExtractOutcome& outcome = job.GetExtractOutcome();
        EXPECT_EQ(outcome.whole, c.whole);
        EXPECT_EQ(outcome.bytesRead, c.bytesRead);
        EXPECT_FALSE(outcome.diskAway);
        EXPECT_EQ(outcome.reason, c.reason);
        if (c.bytesRead) {
            std::vector<uint8_t> expected(512, 10);
            expected.resize(1024, 11);
            EXPECT_EQ(ReadFileBytes(target), expected);
        }
    }
}

// A deleted file whose start was known and whose layout nothing else
// claimed is not read while the tree is built: its bytes are checked when
// a preview, a thumbnail or a recovery reads them anyway, and the mark its
// check gives is added to the tree's record then, from the worker.
TEST_F(RecoverJobTest, ADeletedFilesBytesAreCheckedWhereTheyAreRead) {
    const std::vector<uint8_t> picture = ReadFileBytes(FixturePath("checkfiles/plasma1.jpg"));
    const std::vector<uint8_t> png = ReadFileBytes(FixturePath("checkfiles/plasma1.png"));
    ASSERT_FALSE(picture.empty());
    ASSERT_FALSE(png.empty());
    // A lossless picture (SOF3), which libjpeg cannot decode, with the JFIF
    // header cjpeg writes before the frame.
    std::vector<uint8_t> lossless = LoadFixture("jpegfiles/lossless.jpg");
    ASSERT_GT(lossless.size(), 2u);
    const uint8_t jfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    lossless.insert(lossless.begin() + 2, std::begin(jfif), std::end(jfif));
    const uint64_t sectors = (picture.size() + 511) / 512;
    CMemoryDevice device(10 + 4 * (sectors + 8), 512);
    // The picture at 10, a PNG after it, zeros after that.
    std::copy(picture.begin(), picture.end(), device.SectorData(10));
    const uint64_t pngAt = 10 + sectors + 8;
    std::copy(png.begin(), png.end(), device.SectorData(pngAt));
    const uint64_t zerosAt = pngAt + sectors + 8;
    const uint64_t losslessAt = zerosAt + sectors + 8;
    std::copy(lossless.begin(), lossless.end(), device.SectorData(losslessAt));
    constexpr uint8_t D = PROFILE_STATUS_DELETED;
    constexpr uint8_t G = PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
    constexpr uint8_t U = PROFILE_STATUS_START_UNPROVEN;
    const auto size = static_cast<int64_t>(picture.size());
    const struct {
        const char* what;
        uint8_t status;
        uint64_t at;
        int64_t size;
        bool whole;
        const char* reason;
        uint8_t after;
        CProfileBase::Proof proof = CProfileBase::Proof::Owed;
    } cases[] = {
        {"its own bytes: proven, whole", D, 10, size, true, "", D},
        {"another type's bytes: overwritten", D, pngAt, size, false, kReasonOverwritten,
         D | PROFILE_STATUS_OVERWRITTEN},
        {"zeros: could not be confirmed", D, zerosAt, size, false, kReasonNotConfirmed,
         D | PROFILE_STATUS_NOT_CONFIRMED},
        {"a smaller picture, then zeros: could not be confirmed", D, 10, size + 4096, false, kReasonNotConfirmed,
         D | PROFILE_STATUS_NOT_CONFIRMED},
        // Bytes that end at the size inside the picture show nothing of
        // another file.
        {"its own bytes cut short at the size: could not be confirmed", D, 10, size - 3000, false,
         kReasonNotConfirmed, D | PROFILE_STATUS_NOT_CONFIRMED},
        {"its own bytes without the end marker: could not be confirmed", D, 10, size - 2, false, kReasonNotConfirmed,
         D | PROFILE_STATUS_NOT_CONFIRMED},
        // A picture libjpeg cannot decode is walked by its markers:
        // unchecked, not corrupt.
        {"a lossless picture: walked by its markers, whole", D, losslessAt, static_cast<int64_t>(lossless.size()),
         true, "", D},
        // A guessed start's failing bytes show where the file is not, not
        // that anything was written over it.
        {"a guessed start over another type's bytes: still only guessed", D | G, pngAt, size, false,
         kReasonFirstClusterGuessed, D | G},
        {"a guessed start over zeros: still only guessed", D | G, zerosAt, size, false, kReasonFirstClusterGuessed,
         D | G},
        {"a live file is not checked", 0, pngAt, size, true, "", 0},
        // A start taken as the one head beside clusters now another file's
        // waits for this proof.
        {"a start that waited for its proof, proven: whole, settled", D | U, 10, size, true, "", D},
        {"a start that waited, over another type's bytes: guessed and overwritten", D | U, pngAt, size, false,
         kReasonOverwritten, D | G | PROFILE_STATUS_OVERWRITTEN},
        {"a start that waited, over zeros: guessed", D | U, zerosAt, size, false, kReasonFirstClusterGuessed, D | G},
        // What the tree build proved is not proven again while the disk
        // reads as it was scanned (here its bytes are not the picture's:
        // the check does not run).
        {"proven by the tree build: not checked again", D, pngAt, size, true, "", D, CProfileBase::Proof::Proven},
        {"its marks given by the tree build: not checked again", D | PROFILE_STATUS_NOT_CONFIRMED, 10, size, false,
         kReasonNotConfirmed, D | PROFILE_STATUS_NOT_CONFIRMED, CProfileBase::Proof::Marked},
    };
    // A single file's extraction (a preview, a thumbnail): checked after
    // its copy, on the extraction worker.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* file = new CTestProfile("photo.jpg", c.size);
        file->m_runs = {{static_cast<int64_t>(c.at), static_cast<int64_t>((c.size + 511) / 512)}};
        file->SetStatusBits(c.status);
        file->SetProof(c.proof);
        CNode* node = m_tree.Add(nullptr, file);
        CRecoverJob job;
        const std::string target = m_dir.File("extract.jpg");
        EXPECT_EQ(job.RecoverSingleFile(nullptr, &device, node, target.c_str(), 1), c.whole ? 1 : 0);
        const ExtractOutcome& outcome = job.GetExtractOutcome();
        EXPECT_EQ(outcome.whole, c.whole);
        EXPECT_TRUE(outcome.bytesRead);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(static_cast<int>(file->GetStatus()), static_cast<int>(c.after));
    }
    // A whole-tree recovery: each file checked beside the next file's copy,
    // then counted and listed as its check says.
    for (const uint64_t besideFrom : {uint64_t{1}, uint64_t{256 * 1024}}) {
        SCOPED_TRACE(besideFrom == 1 ? "checked beside the next copy" : "checked right after its copy");
        TestTree tree;
        std::vector<CTestProfile*> files;
        for (const auto& c : cases) {
            const std::string name = "photo" + std::to_string(files.size()) + ".jpg";
            auto* file = new CTestProfile(name.c_str(), c.size);
            file->m_runs = {{static_cast<int64_t>(c.at), static_cast<int64_t>((c.size + 511) / 512)}};
            file->SetStatusBits(c.status);
            file->SetProof(c.proof);
            tree.Add(nullptr, file);
            files.push_back(file);
        }
        CRecoverJob job;
        job.SetCheckBesideBytesForTests(besideFrom);
        const std::string destination = m_dir.File(besideFrom == 1 ? "beside" : "after");
        ASSERT_EQ(job.RecoverAll(nullptr, &device, tree.Root(), destination.c_str(), m_output, sizeof(m_output)), 1);
        std::map<std::string, std::string> issues;
        for (const RecoverIssue& issue : job.GetIssues()) issues[issue.path] = issue.reason;
        size_t whole = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            const std::string name = "photo" + std::to_string(i) + ".jpg";
            whole += cases[i].whole;
            EXPECT_EQ(issues.count(name) ? issues[name] : "", cases[i].reason);
            EXPECT_EQ(static_cast<int>(files[i]->GetStatus()), static_cast<int>(cases[i].after));
        }
        EXPECT_EQ(job.m_filesRecovered, whole);
        EXPECT_EQ(job.m_filesIncomplete, std::size(cases) - whole);
    }
}

// Counts how many reads run at once.
class SlowDevice : public CMemoryDevice {
public:
    SlowDevice() : CMemoryDevice(64, 512) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        const int now = ++m_inside;
        int seen = m_most.load();
        while (now > seen && !m_most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ok = CMemoryDevice::Read(buffer, first, count, bps);
        --m_inside;
        return ok;
    }
    std::atomic<int> m_inside{0};
    std::atomic<int> m_most{0};
};

TEST_F(RecoverJobTest, ExtractionsOfOneNodeRunOneAfterTheOther) {
    SlowDevice device;
    auto* profile = new CTestProfile("x.bin", 4 * 512);
    profile->m_runs = {{0, 1}, {2, 1}, {4, 1}, {6, 1}};  // four reads
    CNode* node = m_tree.Add(nullptr, profile);
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            CRecoverJob job;
            const std::string target = m_dir.File("extract" + std::to_string(i));
            written += job.RecoverSingleFile(nullptr, &device, node, target.c_str(), i % 2);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(written.load(), 3);
    EXPECT_EQ(device.m_most.load(), 1);
    EXPECT_EQ(ReadFileBytes(m_dir.File("extract2")).size(), 4u * 512);
}

}  // namespace

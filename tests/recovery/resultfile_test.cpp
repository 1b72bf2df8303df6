/*
 * Checks how a chain of scan pages is saved to numbered tsN.rs files, loaded back and listed. A
 * save walks from the last page back through m_prev, stores the page numbers and the pages' data,
 * and remembers its file name for further saves of the run; a load or ForgetResultFileName drops
 * that name, so the next save picks a new number. The folder, the remembered name and the scan
 * mode are process-wide state, which the fixture sets or resets around each test. Tests that put
 * files into the folder themselves make it first, because the fixture only names it.
 */
#include "recovery/resultfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device/database.h"
#include "fakepages.h"
#include "platform/files.h"
#include "recovery/rsdata.h"
#include "support/memoryrsdata.h"
#include "support/nonregularfiles.h"
#include "support/testfiles.h"
#include "tools/api/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts the progress calls and keeps the arguments of the last Begin. The stop field is what Poll
// answers: 0 lets the work go on, and a test sets it to 1 to stop a save.
class CountingCallback : public iCallback {
public:
    void Begin(const std::string& text, int total) override {
        ++begins;
        beginText = text;
        beginTotal = total;
    }
    void Step(int) override {}
    void SetPos(int, int) override {}
    void End() override { ++ends; }
    int Poll() override { return stop; }
    int begins = 0, ends = 0, beginTotal = 0, stop = 0;
    std::string beginText;
};

// The saved-scan folder is a folder not made yet inside a temporary one.
class ResultFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = m_dir.path() + "/data/diskrescue";
        SetSavedScanFolder(m_folder);
        CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    }
    void TearDown() override {
        // Without this the next test in the same process would save under this test's path instead
        // of naming a file of its own.
        ForgetResultFileName();
        SetSavedScanFolder("");
        CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    }

    std::string Ts(int n) const { return m_folder + "/ts" + std::to_string(n) + ".rs"; }

    // A valid saved scan with a description and the given page list.
    void WriteScan(const std::string& path, const std::string& description, const std::vector<int32_t>& pages,
                   int version = 2) {
        CRSDataEx writer(RS_MODE_WRITE);
        ASSERT_TRUE(writer.Open(path.c_str(), true));
        writer.SetVersion(version);
        writer.SetDescription(description.c_str());
        // The page list is a 32-bit count followed by that many 32-bit page numbers, so {1, 3} is
        // stored as 2, 1, 3.
        writer.OpenSection(&RS_SECTION_PAGE_LIST);
        RSWriteValue<int32_t>(&writer, static_cast<int32_t>(pages.size()));
        for (int32_t p : pages) RSWriteValue<int32_t>(&writer, p);
        writer.CloseSection();
        // Each page section gets a 32-bit length, 5, and then the five bytes of the text. All
        // three are written whatever the page list names, so a scan made here is refused for its
        // list or version and not for an absent section.
        for (const RSGuid* g : {&RS_SECTION_DEVICE, &RS_SECTION_NODE_TREE, &RS_SECTION_FOUND_PARTITIONS}) {
            writer.OpenSection(g);
            RSWriteValue<uint32_t>(&writer, 5);
            writer.Write("saved", 5);
            writer.CloseSection();
        }
        writer.Close();
    }

    std::vector<int32_t> PageListOf(const std::string& path) {
        CRSDataEx reader(RS_MODE_READ);
        EXPECT_TRUE(reader.Open(path.c_str(), false));
        reader.OpenSection(&RS_SECTION_PAGE_LIST);
        std::vector<int32_t> list(static_cast<size_t>(RSReadValue<int32_t>(&reader)));
        for (int32_t& p : list) p = RSReadValue<int32_t>(&reader);
        return list;
    }

    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code, a folder that does not exist gives an empty list instead of an
        // exception. Directory order is unspecified, hence the sort; leftovers ending in .tmp are
        // listed too.
        for (const auto& e : std::filesystem::directory_iterator(m_folder, ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    std::string m_folder;
    FakeHost m_host;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type but keeps the permission, set-id and sticky bits, so a comparison with
    // 0600 also fails on a stray special bit.
    return st.st_mode & 07777;
}

// ts1.rs is a valid scan and ts2.rs exists but cannot be read, so the first save must take 3. The
// second save keeps 3 because the name is remembered, and after ts1.rs is loaded the next save
// takes 4.
TEST_F(ResultFileTest, NamesTakeTheFirstFreeNumberOncePerRun) {
    ASSERT_TRUE(platform::MakePrivateFolder(m_folder));
    WriteScan(Ts(1), "Recovery:Lost File RecoveryDate:1-1-1:1:1Info:one", {1, 3});
    ASSERT_TRUE(WriteFileBytes(Ts(2), {'x'}));
    ::chmod(Ts(2).c_str(), 0);  // unreadable is not free
    const Bytes first = ReadFileBytes(Ts(1));

    m_host.Chain(m_host.fileFound);
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    EXPECT_EQ(GetResultFilePath(), Ts(3));
    EXPECT_EQ(PageListOf(Ts(3)), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(ModeOf(Ts(3)), 0600u);
    EXPECT_EQ(m_host.deviceList.m_saves, 1);
    EXPECT_EQ(m_host.fileFound.m_saves, 1);

    // A second save of the run writes the same file again.
    m_host.fileFound.m_payload = "second";
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    EXPECT_EQ(GetResultFilePath(), Ts(3));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"ts1.rs", "ts2.rs", "ts3.rs"}));
    ::chmod(Ts(2).c_str(), 0600);

    // After a load the next save takes a fresh number; the loaded file stays as it was.
    EXPECT_EQ(LoadPages(&m_host.deviceList, Ts(1).c_str(), nullptr, m_host.Set()), &m_host.fileFound);
    EXPECT_EQ(GetResultFilePath(), "");
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    EXPECT_EQ(GetResultFilePath(), Ts(4));
    EXPECT_EQ(ReadFileBytes(Ts(1)), first);
}

TEST_F(ResultFileTest, TheFolderIsMadePrivateAndLeftoversDoNotCount) {
    m_host.Chain(m_host.fileFound);
    ASSERT_TRUE(platform::MakePrivateFolder(m_folder));
    // A crashed save's leftover, readable by others: replaced, never reused.
    ASSERT_TRUE(WriteFileBytes(Ts(1) + ".tmp", Bytes(500, 0xAB)));
    ::chmod((Ts(1) + ".tmp").c_str(), 0644);
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    EXPECT_EQ(GetResultFilePath(), Ts(1));
    // 0600 instead of the leftover's 0644 shows that its permissions were not carried over into
    // the finished file.
    EXPECT_EQ(ModeOf(Ts(1)), 0600u);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"ts1.rs"}));

    TempDir other;
    const std::string fresh = other.path() + "/a/b";
    ForgetResultFileName();
    SetSavedScanFolder(fresh);
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    EXPECT_EQ(ModeOf(fresh), 0700u);
    EXPECT_EQ(ModeOf(other.path() + "/a"), 0700u);

    // No folder set: nothing can be named, nothing is saved.
    ForgetResultFileName();
    SetSavedScanFolder("");
    EXPECT_FALSE(GetFreeResultFileName());
    EXPECT_EQ(SavePages(&m_host.fileFound), 0);
}

// Saves under different scan modes and compares the stored page numbers: 1 is the device list, 2
// the partition selection, 3 the found files. A lost-partition save started from page 3, with page
// 2 before it, still stores 1, 2; the same three-page chain in lost-file mode is refused and
// nothing is saved.
TEST_F(ResultFileTest, PageListPerScanMode) {
    struct Case {
        const char* name;
        ScanMode mode;
        PageType last;
        bool extraPageBetween;  // the select-partition page before the file-found page
        std::vector<int32_t> want;  // empty: nothing saved
    };
    const Case cases[] = {
        {"lost file", SCAN_MODE_LOST_FILE, PAGE_FILE_FOUND, false, {1, 3}},
        {"lost partition", SCAN_MODE_LOST_PARTITION, PAGE_SELECT_PARTITION, false, {1, 2}},
        {"lost partition, from the file-found page", SCAN_MODE_LOST_PARTITION, PAGE_FILE_FOUND, true, {1, 2}},
        {"lost file through three pages", SCAN_MODE_LOST_FILE, PAGE_FILE_FOUND, true, {}},
        {"list of saved scans", SCAN_MODE_RESULT_LIST, PAGE_FILE_FOUND, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a case that saves nothing would still report the path of the case before it.
        ForgetResultFileName();
        FakeHost host;
        FakePage& last = c.last == PAGE_FILE_FOUND ? host.fileFound : host.selectPartition;
        if (c.extraPageBetween) {
            host.Chain(host.selectPartition);
            host.fileFound.m_prev = &host.selectPartition;
        } else {
            host.Chain(last);
        }
        CDataBase::GetInstance()->m_scanMode = c.mode;
        EXPECT_EQ(SavePages(&last), c.want.empty() ? 0 : 1);
        if (c.want.empty()) {
            EXPECT_EQ(GetResultFilePath(), "");
        } else {
            EXPECT_EQ(PageListOf(GetResultFilePath()), c.want);
        }
    }
    for (const std::string& name : FolderNames()) EXPECT_EQ(name.find(".tmp"), std::string::npos);

    // A chain of previous pages that loops ends the walk; nothing is saved.
    FakeHost loop;
    loop.deviceList.m_prev = &loop.fileFound;
    loop.fileFound.m_prev = &loop.deviceList;
    ForgetResultFileName();
    EXPECT_EQ(SavePages(&loop.fileFound, SCAN_MODE_LOST_FILE, nullptr), 0);
    EXPECT_EQ(SavePages(nullptr), 0);
}

// Feeds hand-made page lists to ReadPageList. Once values that name no saved page are dropped,
// only 1, 3 and 1, 2 pass here: 1, 0, 3 becomes 1, 3, while 3, 1 and a lone 1 are refused.
TEST_F(ResultFileTest, OnlyTheListsASaveWritesAreRead) {
    struct Case {
        std::vector<int32_t> list;
        int32_t count;  // as stored; -2: the list's size
        bool ok;
    };
    const Case cases[] = {
        {{1, 3}, -2, true},
        {{1, 2}, -2, true},
        {{1, 0, 3}, -2, true},  // values that name no saved page are skipped first
        {{4, 1, 3}, -2, true},
        {{1, 3, 1}, -2, false},  // would link page 1 back behind page 3
        {{1, 3, 3}, -2, false},
        {{3, 1}, -2, false},
        {{1}, -2, false},
        {{}, -2, false},
        {{2, 3}, -2, false},
        {{1, 3}, -1, false},
        {{1, 3}, 0x7FFFFFFF, false},  // runs short after two values
    };
    for (const Case& c : cases) {
        CMemoryRSData store(RS_MODE_READ);
        Bytes bytes;
        auto put = [&](int32_t v) {
            // Stores the value lowest byte first, so 3 becomes 03 00 00 00 and a count of -1
            // becomes four FF bytes.
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        };
        put(c.count == -2 ? static_cast<int32_t>(c.list.size()) : c.count);
        for (int32_t v : c.list) put(v);
        store.AddSection(RS_SECTION_PAGE_LIST, bytes);
        // Starts with one page in it, so the size check below proves that an accepted read
        // replaces the old content instead of adding to it.
        std::vector<ISavedPage*> pages{&m_host.scanMode};
        bool ok = true;
        try {
            ReadPageList(&store, m_host.Set(), pages);
        } catch (const CRSException&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.list) << " count " << c.count;
        if (ok) {
            ASSERT_EQ(pages.size(), 2u);
            EXPECT_EQ(pages[0], &m_host.deviceList);
        }
    }
    // The host lacks a page the list names.
    CMemoryRSData store(RS_MODE_READ);
    store.AddSection(RS_SECTION_PAGE_LIST, {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0});
    SavedPageSet partial = m_host.Set();
    // The stored list is the accepted 1, 3; only the empty slot for page 3 makes this read fail.
    partial[PAGE_FILE_FOUND] = nullptr;
    std::vector<ISavedPage*> pages;
    EXPECT_THROW(ReadPageList(&store, partial, pages), CRSException);

    // A refused list loads nothing.
    ASSERT_TRUE(platform::MakePrivateFolder(m_folder));
    WriteScan(Ts(1), "", {1, 3, 1});
    EXPECT_EQ(LoadPages(&m_host.deviceList, Ts(1).c_str(), nullptr, m_host.Set()), nullptr);
    // Zero loads on both pages show that the list is checked before the first page loads.
    EXPECT_EQ(m_host.deviceList.m_loads, 0);
    EXPECT_EQ(m_host.fileFound.m_loads, 0);
}

// Before the run has a saved file, a failing page or a stop from Poll leaves the folder empty.
// Afterwards a failing save keeps the earlier name and bytes.
TEST_F(ResultFileTest, AFailedOrStoppedSaveLeavesNoFile) {
    m_host.Chain(m_host.fileFound);
    m_host.fileFound.m_failSave = true;
    EXPECT_EQ(SavePages(&m_host.fileFound), 0);
    EXPECT_EQ(GetResultFilePath(), "");
    EXPECT_TRUE(FolderNames().empty());

    CountingCallback stop;
    stop.stop = 1;
    m_host.fileFound.m_failSave = false;
    EXPECT_EQ(SavePages(&m_host.fileFound, SCAN_MODE_LOST_FILE, &stop), 0);
    EXPECT_TRUE(FolderNames().empty());

    // Once a save of the run is in place, a failing one leaves it as it was.
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    const std::string path = GetResultFilePath();
    const Bytes saved = ReadFileBytes(path);
    m_host.deviceList.m_failSave = true;
    EXPECT_EQ(SavePages(&m_host.fileFound), 0);
    EXPECT_EQ(GetResultFilePath(), path);
    EXPECT_EQ(ReadFileBytes(path), saved);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"ts1.rs"}));
}

// Saves from one host and loads into another, so what the pages hold afterwards came from the
// file. The rest goes through loads that give nullptr: a failing page, a null path, an absent
// file, version 3 and a missing section.
TEST_F(ResultFileTest, LoadLinksThePagesAndGivesTheLastOne) {
    m_host.Chain(m_host.fileFound);
    m_host.fileFound.m_payload = "tree";
    ASSERT_EQ(SavePages(&m_host.fileFound), 1);
    const std::string path = GetResultFilePath();

    FakeHost fresh;
    CountingCallback progress;
    // Set to a wrong predecessor on purpose, so the check after the load shows that the page was
    // relinked.
    fresh.fileFound.m_prev = &fresh.scanMode;
    EXPECT_EQ(LoadPages(&fresh.deviceList, path.c_str(), &progress, fresh.Set()), &fresh.fileFound);
    EXPECT_EQ(fresh.deviceList.m_linked, 0);  // the start page is not relinked
    EXPECT_EQ(fresh.fileFound.m_prev, &fresh.deviceList);
    EXPECT_EQ(fresh.deviceList.m_loads, 1);
    EXPECT_EQ(fresh.fileFound.m_loaded, "tree");
    EXPECT_EQ(fresh.selectPartition.m_loads, 0);
    EXPECT_EQ(progress.begins, 1);
    EXPECT_EQ(progress.beginText, "");
    EXPECT_EQ(progress.beginTotal, 100);
    EXPECT_EQ(progress.ends, 1);

    // A page that does not find its disk ends the load.
    FakeHost failing;
    failing.deviceList.m_failLoad = true;
    EXPECT_EQ(LoadPages(&failing.deviceList, path.c_str(), nullptr, failing.Set()), nullptr);
    // Pages load in list order, so a failure of page 1 ends the load before page 3 is touched.
    EXPECT_EQ(failing.fileFound.m_loads, 0);

    EXPECT_EQ(LoadPages(&fresh.deviceList, nullptr, nullptr, fresh.Set()), nullptr);
    EXPECT_EQ(LoadPages(&fresh.deviceList, Ts(77).c_str(), nullptr, fresh.Set()), nullptr);
    WriteScan(Ts(5), "", {1, 3}, 3);
    EXPECT_EQ(LoadPages(&fresh.deviceList, Ts(5).c_str(), nullptr, fresh.Set()), nullptr);
    // A page's own section missing: the store's failure, no page.
    CRSDataEx writer(RS_MODE_WRITE);
    ASSERT_TRUE(writer.Open(Ts(6).c_str(), true));
    writer.SetVersion(2);
    // Writes the list and nothing else: the list passes as 1, 3, and the load fails only when a
    // page looks for its own section.
    WritePageList(&writer, {&fresh.deviceList, &fresh.fileFound});
    writer.Close();
    EXPECT_EQ(LoadPages(&fresh.deviceList, Ts(6).c_str(), nullptr, fresh.Set()), nullptr);
}

TEST_F(ResultFileTest, LoadResultFileLoadsOnAWorker) {
    m_host.Chain(m_host.fileFound);
    ASSERT_EQ(SavePages(&m_host.fileFound), 1);
    FakeHost fresh;
    EXPECT_EQ(LoadResultFile(&fresh.deviceList, GetResultFilePath().c_str(), nullptr, fresh.Set()), &fresh.fileFound);
    EXPECT_NE(fresh.fileFound.m_loadThread, std::this_thread::get_id());
    // A default thread id belongs to no thread, so this rules out that no load thread was ever
    // recorded, which the check before it would let through.
    EXPECT_NE(fresh.fileFound.m_loadThread, std::thread::id());
}

// An unallocated area is stored as a lost-partition scan even when lostPartition is false, and the
// marker at the end makes it read back as Partition Recovery with kind 1.
TEST_F(ResultFileTest, DescriptionsRoundTripAndCutAtCharacterBoundaries) {
    std::tm when{};
    // tm counts years from 1900 and months from 0, so 124 and 4 are May 2024. The description
    // prints its numbers without leading zeros, as in 2024-5-3:14:7.
    when.tm_year = 124;
    when.tm_mon = 4;
    when.tm_mday = 3;
    when.tm_hour = 14;
    when.tm_min = 7;
    // 316 bytes long. The text before the info takes 55 bytes and the marker 13, so 32 bytes of
    // info fit the 100-byte limit: the info is cut, the marker is not.
    const std::string longInfo = "(Unallocated 1) " + std::string(300, 'x');
    std::string wide;
    // 120 bytes in all. The text before the info takes 50, which leaves room for at most 25 of
    // these characters.
    for (int i = 0; i < 60; ++i) wide += "\xC3\xA9";  // é, two bytes each
    struct Case {
        const char* name;
        bool lostPartition, unallocated;
        std::string info;
        std::string want;  // the whole description, or empty to check the rules only
        int kind;
        std::string mode;
    };
    const Case cases[] = {
        {"lost file of a partition", false, false, "(hd0) NTFS 100 GB",
         "Recovery:Lost File RecoveryDate:2024-5-3:14:7Info:(hd0) NTFS 100 GB", 0, "Lost File Recovery"},
        {"lost partition", true, false, "(hd1) ACME 2 TB",
         "Recovery:Lost Partition RecoveryDate:2024-5-3:14:7Info:(hd1) ACME 2 TB", 1, "Lost Partition Recovery"},
        {"lost file of an unallocated area", false, true, "(Unallocated 1) 2 GB",
         "Recovery:Lost Partition RecoveryDate:2024-5-3:14:7Info:(Unallocated 1) 2 GBIsUnAllocated", 1,
         "Partition Recovery"},
        {"a long unallocated info", false, true, longInfo, "", 1, "Partition Recovery"},
        {"a long info of two-byte characters", false, false, wide, "", 0, "Lost File Recovery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = MakeResultDescription(c.lostPartition, c.unallocated, when, c.info);
        if (!c.want.empty()) {
            EXPECT_EQ(text, c.want);
        }
        EXPECT_LE(text.size(), 100u);
        EXPECT_EQ(CutUtf8(text, 100), text);  // no character cut in half
        if (c.unallocated) {
            EXPECT_EQ(text.substr(text.size() - 13), "IsUnAllocated");
        }
        auto row = ParseResultDescription(text);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->m_resultKind, c.kind);
        EXPECT_EQ(row->m_modeText, c.mode);
        EXPECT_EQ(row->m_date, "2024-5-3:14:7");
        EXPECT_EQ(row->m_info.find("IsUnAllocated"), std::string::npos);
        EXPECT_EQ(c.info.compare(0, row->m_info.size(), row->m_info), 0);
    }
    EXPECT_EQ(MakeResultDescription(false, true, when, longInfo).size(), 100u);

    // Texts that are not of a known kind are not listed.
    for (const char* text : {"", "garbage", "Recovery:Lost file recoveryDate:1-1-1:1:1Info:x",
                             "Recovery:Date:1-1-1:1:1Info:x", "Recovery:Lost File Recovery", "RecoveryDate"}) {
        // The mode text is matched by case, so "Lost file" is refused; an empty mode and a text
        // that stops before the date are refused too.
        EXPECT_FALSE(ParseResultDescription(text).has_value()) << text;
    }
    // The marker at the very start of the info is not a marker.
    auto row = ParseResultDescription("Recovery:Lost File RecoveryDate:1-2-3:4:5Info:IsUnAllocated");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->m_info, "IsUnAllocated");
    EXPECT_EQ(row->m_modeText, "Lost File Recovery");
}

// Of the seven files written first, only 199, 5 and 0 become rows, in that order. Numbers 0 and
// 199 are both still looked at, while 200 is valid but lies outside the range.
TEST_F(ResultFileTest, TheListShowsKnownSavesFromTheHighestNumber) {
    ASSERT_TRUE(platform::MakePrivateFolder(m_folder));
    const std::string file = "Recovery:Lost File RecoveryDate:2024-1-2:3:4Info:(hd0) NTFS";
    const std::string area = "Recovery:Lost Partition RecoveryDate:2024-1-2:3:4Info:(Unallocated 1) 1 GBIsUnAllocated";
    WriteScan(Ts(0), file, {1, 3});
    WriteScan(Ts(5), area, {1, 3});
    WriteScan(Ts(199), file, {1, 3});
    WriteScan(Ts(200), file, {1, 3});                           // past the numbers looked at
    WriteScan(Ts(7), "Recovery:Lost file RecoveryDate:x", {1, 3});  // unknown kind
    ASSERT_TRUE(WriteFileBytes(Ts(8), Bytes(200, 0x41)));       // not a saved scan
    WriteScan(Ts(9) + ".tmp", file, {1, 3});                    // a leftover of a save

    const auto rows = ListSavedScanFiles();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].m_number, 199);
    EXPECT_EQ(rows[1].m_number, 5);
    EXPECT_EQ(rows[2].m_number, 0);
    EXPECT_EQ(rows[1].m_path, Ts(5));
    EXPECT_EQ(rows[1].m_description.m_modeText, "Partition Recovery");
    EXPECT_EQ(rows[1].m_description.m_resultKind, 1);
    EXPECT_EQ(rows[1].m_description.m_info, "(Unallocated 1) 1 GB");
    EXPECT_EQ(rows[2].m_description.m_info, "(hd0) NTFS");

    char buffer[260];
    EXPECT_TRUE(ReadResultDescription(buffer, Ts(0).c_str(), sizeof buffer));
    EXPECT_EQ(std::string(buffer), file);
    // The size includes the terminating zero, so 5 leaves room for four characters.
    EXPECT_TRUE(ReadResultDescription(buffer, Ts(0).c_str(), 5));
    EXPECT_EQ(std::string(buffer), "Reco");
    EXPECT_FALSE(ReadResultDescription(buffer, Ts(8).c_str(), sizeof buffer));
    EXPECT_FALSE(ReadResultDescription(buffer, Ts(77).c_str(), sizeof buffer));
    WriteScan(Ts(10), file, {1, 3}, 3);
    EXPECT_FALSE(ReadResultDescription(buffer, Ts(10).c_str(), sizeof buffer));

    CMemoryRSData reader(RS_MODE_READ);
    // The answer is 1 even when the description could not be stored, so a caller cannot use it to
    // detect a failure.
    EXPECT_EQ(SetResultDescription(&reader, "x"), 1);
    CRSDataEx wrongMode(RS_MODE_READ);
    ASSERT_TRUE(wrongMode.Open(Ts(0).c_str(), false));
    EXPECT_EQ(SetResultDescription(&wrongMode, "x"), 1);  // the store's failure is swallowed
}

// Opening a FIFO for reading normally waits until a writer appears, so a plain open could hang
// here. The special files take numbers between 9 and 1: the list runs downwards and must get past
// them to reach 1.
TEST_F(ResultFileTest, SpecialFilesNamedLikeSavesAreSkippedAtOnce) {
    ASSERT_TRUE(platform::MakePrivateFolder(m_folder));
    const std::string file = "Recovery:Lost File RecoveryDate:2024-1-2:3:4Info:(hd0) NTFS";
    WriteScan(Ts(9), file, {1, 3});
    WriteScan(Ts(1), file, {1, 3});
    std::vector<int> expected = {9};
    std::vector<std::string> fifos;
    int number = 4;
    for (SpecialFileKind kind : {SpecialFileKind::Fifo, SpecialFileKind::Socket, SpecialFileKind::DeviceNode}) {
        // The number moves on even when a kind cannot be made, so each kind keeps its own: FIFO 4,
        // socket 5, device node 6.
        const int n = number++;
        std::string why;
        if (!MakeSpecialFile(kind, Ts(n), &why)) {
            std::printf("no %s at ts%d.rs: %s\n", SpecialFileName(kind), n, why.c_str());
            // Not a failure: making a device node, for one, usually needs privileges that the user
            // running the tests lacks.
            continue;
        }
        if (kind == SpecialFileKind::Fifo) fifos.push_back(Ts(n));
        // Each is skipped as unreadable, by the list and by a resume of it.
        SpecialFileWatchdog dog(fifos);
        char buffer[260];
        EXPECT_FALSE(ReadResultDescription(buffer, Ts(n).c_str(), sizeof buffer)) << SpecialFileName(kind);
        EXPECT_EQ(LoadPages(&m_host.deviceList, Ts(n).c_str(), nullptr, m_host.Set()), nullptr) << SpecialFileName(kind);
        EXPECT_FALSE(dog.Fired()) << SpecialFileName(kind) << ": the open waited";
    }
    expected.push_back(1);
    SpecialFileWatchdog dog(fifos);
    const auto rows = ListSavedScanFiles();
    EXPECT_FALSE(dog.Fired()) << "the list waited";
    std::vector<int> listed;
    for (const SavedScanEntry& row : rows) listed.push_back(row.m_number);
    EXPECT_EQ(listed, expected);
}

// Covers a folder whose permissions can be narrowed and one that is a symbolic link, where the
// save goes ahead but the link's target keeps 0755.
TEST_F(ResultFileTest, AFolderOpenToOthersIsNarrowedOrSaysWhy) {
    m_host.Chain(m_host.fileFound);
    ASSERT_TRUE(platform::MakePrivateFolder(m_folder));
    ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    EXPECT_EQ(ModeOf(m_folder), 0700u);
    EXPECT_EQ(ModeOf(GetResultFilePath()), 0600u);

    // A folder that is a link: used as it is, with one line saying why it
    // stays as it is, however often a save names a file.
    TempDir elsewhere;
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
    const std::string link = m_dir.path() + "/linked";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
    ForgetResultFileName();
    SetSavedScanFolder(link);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    // Makes the second save name a file again; with the name still remembered, the folder might
    // not be looked at and a repeated message would go unseen.
    ForgetResultFileName();
    EXPECT_EQ(SavePages(&m_host.fileFound), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "diskrescue: the saved-scan folder " + link +
                        "/ cannot be made private to this user: it is a symbolic link\n");
    EXPECT_EQ(ModeOf(elsewhere.path()), 0755u);
}

}  // namespace

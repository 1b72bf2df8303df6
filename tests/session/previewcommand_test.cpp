// The preview command: the picture shown instead of a preview, stepping
// through the list, and where copies go, also for hostile names.
#include "session/previewcommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/database.h"
#include "device/dynamicdevice.h"
#include "device/temppathname.h"
#include "filesystem/node.h"
#include "recovery/recoverytest.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// The process's private temporary folder is made under a folder of this
// test, so a walk of it sees every file the preview writes and nothing of
// other processes.
class PrivateTempRoot : public testing::Environment {
public:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        m_saved = base ? base : "";
        setenv("TMPDIR", m_root.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_saved.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_saved.c_str(), 1);
        }
    }
    [[nodiscard]] const std::string& Root() const { return m_root.path(); }

private:
    TempDir m_root;
    std::string m_saved;
};

PrivateTempRoot* const g_tempRoot =
    static_cast<PrivateTempRoot*>(testing::AddGlobalTestEnvironment(new PrivateTempRoot));

// Every entry below the test's temporary root, with its size for files.
std::map<std::string, uintmax_t> Walk() {
    std::map<std::string, uintmax_t> out;
    for (const auto& entry : fs::recursive_directory_iterator(g_tempRoot->Root())) {
        out[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return out;
}

// Entries of the test, owned here; AddChild is not needed for lists.
class Entries {
public:
    CNode* File(const char* name, int64_t size = 100, uint16_t attributes = 0,
                int fields = PROFILE_FIELD_ATTRIBUTES | PROFILE_FIELD_SIZE) {
        auto* profile = new CTestProfile(name, size, attributes);
        profile->m_validFields = fields;
        return Keep(profile);
    }
    CNode* Folder(const char* name) { return Keep(CTestProfile::Folder(name)); }
    CNode* Bare() {
        m_nodes.emplace_back(CNode::Create());
        return m_nodes.back().get();
    }
    CTestProfile* Profile(CNode* node) { return static_cast<CTestProfile*>(node->GetProfile()); }

private:
    struct NodeFree {
        void operator()(CNode* node) const { ReleaseNodeTree(node); }
    };
    CNode* Keep(CTestProfile* profile) {
        m_profiles.emplace_back(profile);
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        m_nodes.emplace_back(node);
        return node;
    }
    std::vector<std::unique_ptr<CTestProfile>> m_profiles;
    std::vector<std::unique_ptr<CNode, NodeFree>> m_nodes;
};

// The file list's walk: folders skipped, a null entry ends it, the current
// index follows to the file found.
class VectorList : public IPreviewFileList {
public:
    explicit VectorList(std::vector<CNode*> items) : m_items(std::move(items)) {}
    CNode* GetPreviousFile(int index) override {
        for (int i = index - 1; i >= 0 && m_items[i]; --i) {
            if (!IsFolder(i)) {
                m_current = i;
                return m_items[i];
            }
        }
        return nullptr;
    }
    CNode* GetNextFile(int index) override {
        for (int i = index + 1; i < static_cast<int>(m_items.size()) && m_items[i]; ++i) {
            if (!IsFolder(i)) {
                m_current = i;
                return m_items[i];
            }
        }
        return nullptr;
    }
    int GetCurrentIndex() const override { return m_current; }
    bool HasPreviousFile(int index) const override {
        for (int i = index - 1; i >= 0 && m_items[i]; --i)
            if (!IsFolder(i)) return true;
        return false;
    }
    bool HasNextFile(int index) const override {
        for (int i = index + 1; i < static_cast<int>(m_items.size()) && m_items[i]; ++i)
            if (!IsFolder(i)) return true;
        return false;
    }
    int CountFiles() const override {
        int files = 0;
        for (size_t i = 0; i < m_items.size(); ++i) files += m_items[i] && !IsFolder(static_cast<int>(i));
        return files;
    }

private:
    bool IsFolder(int i) const { return m_items[i]->GetProfile()->IsFolder(); }
    std::vector<CNode*> m_items;
    int m_current = 0;
};

// Records what it was asked to copy and writes the node's name as content;
// answers `outcome` once it wrote (nothing read when it did not).
struct FakeExtractor {
    std::vector<std::string> paths;
    bool succeed = true;
    ExtractOutcome outcome{true, true, false, ""};
    PreviewExtractor Get() {
        return [this](CNode* node, const std::string& path) {
            paths.push_back(path);
            if (!succeed) return ExtractOutcome{};
            const char* name = node->GetProfile()->GetName();
            const std::string text = name ? name : "";
            return WriteFileBytes(path, {text.begin(), text.end()}) ? outcome : ExtractOutcome{};
        };
    }
};

}  // namespace

TEST(PreviewFailureImage, PicksThePictureByWhatTheRecordKnows) {
    const int attributes = PROFILE_FIELD_ATTRIBUTES;
    const int size = PROFILE_FIELD_SIZE;
    const struct {
        const char* name;
        int64_t bytes;
        uint16_t attributeBits;
        int fields;
        const char* expected;
    } cases[] = {
        {"small file", 1000, 0, attributes | size, ""},
        {"exactly 40 MiB", 41943040, 0, attributes | size, ""},
        {"one byte more", 41943041, 0, attributes | size, kPreviewFailureTooLarge},
        {"encrypted, small", 10, FILE_ATTRIBUTE_ENCRYPTED_MARK, attributes | size, kPreviewFailureEncrypted},
        {"encrypted, huge", int64_t{1} << 40, FILE_ATTRIBUTE_ENCRYPTED_MARK, attributes | size,
         kPreviewFailureEncrypted},
        // Without valid attributes nothing more is tested.
        {"no attributes in the mask", int64_t{1} << 40, FILE_ATTRIBUTE_ENCRYPTED_MARK, size, ""},
        // Without a valid size only the encrypted mark counts.
        {"no size in the mask", int64_t{1} << 40, 0, attributes, ""},
    };
    Entries entries;
    CPreviewCommand command([](CNode*, const std::string&) { return ExtractOutcome{}; });
    for (const auto& c : cases) {
        command.GetPreviewFailureImage(entries.File("f.bin", c.bytes, c.attributeBits, c.fields));
        EXPECT_EQ(command.m_failureImage, c.expected) << c.name;
    }
    command.GetPreviewFailureImage(entries.Bare());
    EXPECT_EQ(command.m_failureImage, kPreviewFailureError);
    command.GetPreviewFailureImage(nullptr);
    EXPECT_EQ(command.m_failureImage, kPreviewFailureError);
}

TEST(PreviewCommand, AFileThatCannotBePreviewedShowsItsPictureWithoutACopy) {
    Entries entries;
    FakeExtractor extractor;
    CPreviewCommand command(extractor.Get());
    command.OpenFile(entries.File("big.iso", CPreviewCommand::kMaxPreviewBytes + 1), 3, true, false);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureTooLarge);
    EXPECT_TRUE(extractor.paths.empty());
    EXPECT_EQ(command.m_currentIndex, 3);
    EXPECT_EQ(command.m_hasPrevious, 1);
    EXPECT_EQ(command.m_hasNext, 0);
}

TEST(PreviewCommand, AFileIsCopiedIntoThePrivateFolder) {
    Entries entries;
    FakeExtractor extractor;
    CPreviewCommand command(extractor.Get());
    command.OpenFile(entries.File("notes.txt"), 0, false, false);
    const std::string folder = CPreviewCommand::GetCopyFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fs::path(folder).parent_path().string(), CTempPathNameSignle::GetInstance()->GetFolder());
    EXPECT_EQ(fs::path(folder).parent_path().parent_path().string(), g_tempRoot->Root());
    EXPECT_EQ(command.m_previewPath, folder + "/notes.txt");
    EXPECT_EQ(extractor.paths, std::vector<std::string>{folder + "/notes.txt"});
    // Nobody else can enter the private folder around the copies.
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(fs::path(folder).parent_path()).permissions() & others, fs::perms::none);
}

TEST(PreviewCommand, AFailedCopyShowsTheErrorPictureNotTheLastFile) {
    Entries entries;
    FakeExtractor extractor;
    CPreviewCommand command(extractor.Get());
    CNode* first = entries.File("same.txt");
    command.OpenFile(first, 0, false, true);
    const std::string copy = command.m_previewPath;
    ASSERT_NE(copy, kPreviewFailureError);

    // Another file of the same name whose copy fails: its path holds the old bytes.
    VectorList list({first, entries.File("same.txt")});
    extractor.succeed = false;
    command.PreviewFile(1, &list);
    EXPECT_EQ(extractor.paths.back(), copy);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureError);
    EXPECT_EQ(command.m_currentIndex, 1);

    // A node without a record is never copied.
    extractor.paths.clear();
    command.OpenFile(entries.Bare(), 0, false, false);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureError);
    EXPECT_TRUE(extractor.paths.empty());
}

// What the copy gave decides what is shown: bytes read, whole or from a
// layout the tree guessed, are shown (a guess with its caution); bytes not
// read give the picture of why, never the copy.
TEST(PreviewCommand, ACopyIsShownWhenItsBytesWereRead) {
    const struct {
        const char* what;
        ExtractOutcome outcome;
        bool shown;
        const char* picture;
        const char* caution;  // a part of it
    } cases[] = {
        {"whole", {true, true, false, ""}, true, "", ""},
        {"first cluster guessed", {false, true, false, kReasonFirstClusterGuessed}, true, "",
         "The start of this file on the disk was guessed"},
        {"overwritten", {false, true, false, kReasonOverwritten}, true, "", "A newer file was written over this one"},
        {"layout guessed", {false, true, false, kReasonChainDamaged}, true, "",
         "Where this file lies on the disk was guessed"},
        {"could not be confirmed", {false, true, false, kReasonNotConfirmed}, true, "",
         "could not be confirmed as its own"},
        {"clusters claimed twice", {false, true, false, kReasonClustersClaimed}, true, "",
         "Another deleted file was found in the same place"},
        {"carved, its end not found", {false, true, false, kReasonSizeUnknown}, true, "",
         "Where this file ends was not found"},
        {"unreadable sectors", {false, false, false, "2 unreadable sectors written as zeros"}, false,
         kPreviewFailureError, ""},
        {"guessed, then unreadable", {false, false, false, kReasonFirstClusterGuessed}, false, kPreviewFailureError,
         ""},
        {"the scanned disk not there", {false, false, true, kReasonDiskAway}, false, kPreviewFailureDiskAway, ""},
        {"the disk changed while read", {false, false, true, kReasonDiskChanged}, false, kPreviewFailureDiskAway,
         ""},
    };
    Entries entries;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeExtractor extractor;
        extractor.outcome = c.outcome;
        CPreviewCommand command(extractor.Get());
        command.OpenFile(entries.File("photo.jpg"), 0, false, false);
        ASSERT_EQ(extractor.paths.size(), 1u);
        EXPECT_EQ(command.m_previewPath, c.shown ? extractor.paths[0] : std::string(c.picture));
        EXPECT_EQ(command.m_previewCaution.empty(), std::string(c.caution).empty()) << command.m_previewCaution;
        EXPECT_NE(command.m_previewCaution.find(c.caution), std::string::npos);
    }
    // Stepping on to a whole file leaves no caution behind.
    FakeExtractor extractor;
    extractor.outcome = {false, true, false, kReasonFirstClusterGuessed};
    CPreviewCommand command(extractor.Get());
    VectorList list({entries.File("guessed.jpg"), entries.File("whole.jpg")});
    command.OpenFile(entries.File("guessed.jpg"), 0, false, true);
    EXPECT_FALSE(command.m_previewCaution.empty());
    extractor.outcome = {true, true, false, ""};
    command.PreviewFile(1, &list);
    EXPECT_TRUE(command.m_previewCaution.empty());
}

TEST(PreviewCommand, PrevAndNextSkipFoldersAndStopAtTheEnds) {
    Entries entries;
    FakeExtractor extractor;
    CPreviewCommand command(extractor.Get());
    CNode* a = entries.File("a.txt");
    CNode* b = entries.File("b.txt");
    CNode* big = entries.File("c.iso", CPreviewCommand::kMaxPreviewBytes + 1);
    VectorList list({entries.Folder("F"), a, entries.Folder("G"), b, entries.Folder("H"), big, entries.Folder("I")});
    command.OpenFile(a, 1, list.HasPreviousFile(1), list.HasNextFile(1));
    EXPECT_EQ(command.m_hasPrevious, 0);
    EXPECT_EQ(command.m_hasNext, 1);

    command.PreviewFile(1, &list);
    EXPECT_EQ(command.m_currentNode, b);
    EXPECT_EQ(command.m_currentIndex, 3);
    EXPECT_EQ(command.m_hasPrevious, 1);
    EXPECT_EQ(command.m_hasNext, 1);
    EXPECT_EQ(fs::path(command.m_previewPath).filename(), "b.txt");

    const size_t copies = extractor.paths.size();
    command.PreviewFile(1, &list);  // too large: its picture, no copy
    EXPECT_EQ(command.m_currentNode, big);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureTooLarge);
    EXPECT_EQ(command.m_hasNext, 0);
    EXPECT_EQ(extractor.paths.size(), copies);

    command.PreviewFile(1, &list);  // nothing after it: nothing changes
    EXPECT_EQ(command.m_currentNode, big);
    EXPECT_EQ(command.m_currentIndex, 5);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureTooLarge);

    command.PreviewFile(0, &list);
    command.PreviewFile(0, &list);
    EXPECT_EQ(command.m_currentNode, a);
    EXPECT_EQ(command.m_currentIndex, 1);
    EXPECT_EQ(command.m_hasPrevious, 0);
    command.PreviewFile(0, &list);  // nothing before it
    EXPECT_EQ(command.m_currentNode, a);
    EXPECT_EQ(fs::path(command.m_previewPath).filename(), "a.txt");
}

class PreviewCopies : public testing::Test {
protected:
    void SetUp() override {
        m_savedBytesPerSector = CDataBase::GetInstance()->m_bytesPerSector.exchange(512);
        m_savedDevice = CDataBase::GetInstance()->m_currentDevice;
        for (uint64_t s = 0; s < 32; ++s) std::fill_n(m_device.SectorData(s), 512, static_cast<uint8_t>(s));
        CDataBase::GetInstance()->m_currentDevice = &m_device;
    }
    void TearDown() override {
        CDataBase::GetInstance()->m_bytesPerSector = m_savedBytesPerSector;
        CDataBase::GetInstance()->m_currentDevice = m_savedDevice;
    }
    // A 100-byte file in sector `sector` of the device.
    CNode* File(const char* name, int64_t sector) {
        CNode* node = m_entries.File(name);
        m_entries.Profile(node)->m_runs = {{sector, 1}};
        return node;
    }

    CMemoryDevice m_device{32, 512};
    Entries m_entries;
    uint32_t m_savedBytesPerSector = 0;
    iDevice* m_savedDevice = nullptr;
};

TEST_F(PreviewCopies, HostileNamesWriteOnlyInsideThePrivateFolder) {
    CPreviewCommand command;  // the engine's own copy
    const std::string folder = CPreviewCommand::GetCopyFolder();
    ASSERT_FALSE(folder.empty());
    CPreviewCommand::RemoveCopies();
    const auto before = Walk();

    const struct {
        const char* name;
        const char* copy;
    } cases[] = {
        {"", "_"}, {".", "_."}, {"..", "_.."}, {"a/b", "a_b"}, {"../../x", ".._.._x"},
        {"bad\xFF", "bad\xEF\xBF\xBD"}, {"~@!1.tmp", "~@!1.tmp"},
    };
    int sector = 1;
    for (const auto& c : cases) {
        command.OpenFile(File(c.name, sector), 0, false, false);
        EXPECT_EQ(command.m_previewPath, folder + "/" + c.copy) << c.name;
        const std::vector<uint8_t> content = ReadFileBytes(command.m_previewPath);
        EXPECT_EQ(content, std::vector<uint8_t>(100, static_cast<uint8_t>(sector))) << c.name;
        ++sector;
    }
    command.OpenFile(m_entries.Bare(), 0, false, false);  // no record: no copy
    EXPECT_EQ(command.m_previewPath, kPreviewFailureError);

    // Only the copies are new, and all of them lie in the copy folder.
    auto after = Walk();
    std::set<std::string> added;
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) added.insert(path);
    std::set<std::string> expected{folder};
    for (const auto& c : cases) expected.insert(folder + "/" + c.copy);
    EXPECT_EQ(added, expected);
    for (const auto& [path, bytes] : before) EXPECT_TRUE(after.count(path)) << path;

    CPreviewCommand::RemoveCopies();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(CTempPathNameSignle::GetInstance()->GetFolder()));
}

TEST_F(PreviewCopies, ACopyThatCannotBeMadeShowsTheErrorPicture) {
    CPreviewCommand command;
    CNode* node = m_entries.File("norecord.txt");
    m_entries.Profile(node)->m_hasRuns = false;  // nothing says where the bytes are
    command.OpenFile(node, 0, false, false);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureError);

    CDataBase::GetInstance()->m_currentDevice = nullptr;
    command.OpenFile(File("nodevice.txt", 2), 0, false, false);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureError);
}

TEST_F(PreviewCopies, ASecondCopyOfTheSameNameReplacesTheFirst) {
    CPreviewCommand command;
    command.OpenFile(File("twice.txt", 3), 0, false, false);
    const std::string first = command.m_previewPath;
    command.OpenFile(File("twice.txt", 4), 0, false, false);
    EXPECT_EQ(command.m_previewPath, first);
    EXPECT_EQ(ReadFileBytes(first), std::vector<uint8_t>(100, 4));
}

// The engine's own copy of a file whose first cluster the tree guessed: its
// bytes are read and shown, with the caution; the same file on a sector that
// cannot be read gives the error picture.
TEST_F(PreviewCopies, AGuessedFileIsShownWithItsCaution) {
    CPreviewCommand command;
    CNode* node = File("guessed.txt", 5);
    m_entries.Profile(node)->SetStatusBits(PROFILE_STATUS_DELETED | PROFILE_STATUS_FIRST_CLUSTER_GUESSED);
    command.OpenFile(node, 0, false, false);
    ASSERT_NE(command.m_previewPath, kPreviewFailureError);
    EXPECT_EQ(ReadFileBytes(command.m_previewPath), std::vector<uint8_t>(100, 5));
    EXPECT_EQ(command.m_previewCaution, PreviewCautionFor(kReasonFirstClusterGuessed));

    m_device.FailSector(5);
    command.OpenFile(node, 0, false, false);
    EXPECT_EQ(command.m_previewPath, kPreviewFailureError);
    EXPECT_TRUE(command.m_previewCaution.empty());
}

// The notice line has words for every reason a copy read whole may not be
// the file's; a carved file whose check failed has its own.
TEST(PreviewCaution, EveryReasonOfDoubtHasItsWords) {
    for (const char* reason : {kReasonOverwritten, kReasonFirstClusterGuessed, kReasonNotConfirmed,
                               kReasonClustersClaimed, kReasonChainDamaged, kReasonSizeUnknown,
                               kReasonCarvedNotConfirmed, kReasonDoubtfulMember})
        EXPECT_FALSE(PreviewCautionFor(reason).empty()) << reason;
    EXPECT_NE(PreviewCautionFor(kReasonCarvedNotConfirmed), PreviewCautionFor(kReasonNotConfirmed));
    EXPECT_TRUE(PreviewCautionFor("destination full").empty());
}

// A dynamic volume hands on what a member whose database is older than its
// group's holds: the bytes were read, so they are shown, with their caution.
TEST_F(PreviewCopies, AFileReadFromADoubtfulMemberIsShownWithItsCaution) {
    class DoubtfulDevice : public CMemoryDevice {
    public:
        using CMemoryDevice::CMemoryDevice;
        bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bytesPerSector) override {
            AddDoubtfulSectors(count);
            return CMemoryDevice::Read(buffer, first, count, bytesPerSector);
        }
    } doubtful(32, 512);
    std::fill_n(doubtful.SectorData(6), 512, static_cast<uint8_t>(6));
    CDataBase::GetInstance()->m_currentDevice = &doubtful;
    CPreviewCommand command;
    command.OpenFile(File("member.txt", 6), 0, false, false);
    ASSERT_NE(command.m_previewPath, kPreviewFailureError);
    EXPECT_EQ(ReadFileBytes(command.m_previewPath), std::vector<uint8_t>(100, 6));
    EXPECT_EQ(command.m_previewCaution, PreviewCautionFor(kReasonDoubtfulMember));
}

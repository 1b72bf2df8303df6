// The pages' share of a saved scan, run through the real save and load
// drivers with page doubles that forward to the session's state code: what
// a lost-file scan of a partition, of an unallocated area and a
// lost-partition scan write, and what a resume finds again among the live
// disks and volumes, or fails to find.
#include "session/savedpagestate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/searchmachine.h"
#include "device/database.h"
#include "device/device.h"
#include "device/devicestruct.h"
#include "device/partitionstruct.h"
#include "filesystem/callback.h"
#include "filesystem/fatprofile.h"
#include "filesystem/node.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rootnode.h"
#include "filesystem/rootprofile.h"
#include "filesystem/searchedpartitioninfo.h"
#include "filesystem/viewcallbacks.h"
#include "platform/disks.h"
#include "recovery/resultfile.h"
#include "recovery/resulttree.h"
#include "recovery/rsdata.h"
#include "session/scansession.h"
#include "support/fixedinfo.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"

namespace {

// Runs saved scans through a full round trip: a small result is built on an injected disk image,
// written by SavePages, then read back by LoadPages into fresh pages and compared. The doubles
// hold the data a real page would show and pass it to the state objects. The session, the live
// volumes and disks, and the CDataBase singleton decide what a resume can match. Because that
// singleton outlives each test, the fixture resets the fields used here, and the tests clear or
// set some of them between save and load so that a check proves the load wrote them.
const std::tm kWhen = [] {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 7;
    return t;
}();

// A wizard page as the drivers see it, forwarding to the state code.
class StatePage : public ISavedPage {
public:
    // The type is what tells the drivers' candidate pages apart, so each double passes its own and
    // LoadPages can be given the pages as a plain list.
    explicit StatePage(PageType type) : m_type(type) {}
    PageType GetPageType() override { return m_type; }
    ISavedPage* GetPrevSavedPage() override { return m_prev; }
    void SetPrevSavedPage(ISavedPage* page) override { m_prev = page; }
    // The scan-mode page saves nothing.
    int SaveState(IRSData*, iCallback*) override { return 1; }
    int LoadState(IRSData*, iCallback*) override { return 1; }

    PageType m_type;
    // Borrowed link towards the first page. Saving starts from the last page of the chain, and
    // after a load the link shows which page was put before this one.
    ISavedPage* m_prev = nullptr;
};

// First page of each chain saved here. The scan mode is read from the state store at the moment of
// saving, not kept in the page, so it has to be set before SavePages runs.
class DeviceListDouble : public StatePage {
public:
    explicit DeviceListDouble(CScanSession& session) : StatePage(PAGE_DEVICE_LIST), m_state(session) {}
    int SaveState(IRSData* store, iCallback*) override {
        return m_state.SaveState(store, CDataBase::GetInstance()->m_scanMode, m_info, kWhen);
    }
    int LoadState(IRSData* store, iCallback*) override { return m_state.LoadState(store, m_volumes, m_disks); }

    CDeviceListState m_state;
    std::string m_info;
    // The live candidates a load may choose from, borrowed from the test. Left empty, there is
    // nothing to match and the resume fails.
    std::vector<PartitionStruct*> m_volumes;
    std::vector<DeviceStruct*> m_disks;
};

// Owns its result tree: the destructor deletes it, so a test that reads m_root must do so while
// the double is alive.
class FileFoundDouble : public StatePage {
public:
    FileFoundDouble() : StatePage(PAGE_FILE_FOUND) {}
    ~FileFoundDouble() override { DeleteResultTree(m_root); }
    int SaveState(IRSData* store, iCallback* progress) override {
        return CFileFoundState::SaveState(m_root, store, progress);
    }
    int LoadState(IRSData* store, iCallback* progress) override {
        CRootNode* root = CFileFoundState::LoadState(store, progress, "fallback");
        // A failed load returns before the old tree is touched; only a complete new tree replaces
        // it. Deleting first would leave m_root dangling on failure.
        if (!root) return 0;
        DeleteResultTree(m_root);
        m_root = root;
        return 1;
    }
    CRootNode* m_root = nullptr;
};

// m_offered only borrows the partition records, so whoever fills it must keep them alive until the
// save is done. Loaded rows arrive in m_state instead.
class SelectPartitionDouble : public StatePage {
public:
    explicit SelectPartitionDouble(CScanSession& session) : StatePage(PAGE_SELECT_PARTITION), m_state(session) {}
    int SaveState(IRSData* store, iCallback*) override { return m_state.SaveState(store, m_offered); }
    int LoadState(IRSData* store, iCallback* progress) override { return m_state.LoadState(store, progress); }

    CSelectPartitionState m_state;
    SearchedPartitionList m_offered;
};

// The pages a resume loads into, over a session made ready for it.
struct ResumePages {
    // Runs after all members are constructed, and so before any Load. The session is prepared once
    // per object, which is why each resume attempt takes a new ResumePages.
    ResumePages() { loading.PrepareResume(); }
    // Offers all four pages whatever the file holds; the result is the last page of the restored
    // chain, or null when the resume fails.
    ISavedPage* Load(const std::string& path, iCallback* progress = nullptr) {
        return LoadPages(&list, path.c_str(), progress, {&scanMode, &list, &select, &found});
    }

    // Must stay declared before list and select: members are constructed in declaration order, and
    // both are given a reference to this session.
    CScanSession loading;
    DeviceListDouble list{loading};
    SelectPartitionDouble select{loading};
    FileFoundDouble found;
    StatePage scanMode{PAGE_SCAN_MODE};
};

// Adds up the Step amounts and ignores positions and ranges, so a test can check the total
// progress a load reports. Poll returns 0 throughout.
class StepCounter : public iCallback {
public:
    void Begin(const std::string&, int) override {}
    void Step(int n) override { steps += n; }
    void SetPos(int, int) override {}
    void End() override {}
    int Poll() override { return 0; }
    int steps = 0;
};

// Adds one entry below parent and returns it, so that a folder can be filled in turn. Geometry and
// first cluster are the same for every entry; only name, kind and size differ.
CNode* AddFat(CNode* parent, const std::string& name, bool folder, int64_t size) {
    CFATProfile* p = CFATProfile::Create();
    p->SetName(name.c_str());
    p->SetSize(size);
    p->SetAttributes(folder ? FILE_ATTRIBUTE_FOLDER : 0x20);
    p->SetGeometry(2048, 8);
    p->SetFirstCluster(7);
    CNode* node = CNode::Create();
    node->SetProfile(p);
    parent->AddChild(node);
    return node;
}

// root (display) -> {DOCS -> {A.TXT, B.JPG}, C.DOC}
CRootNode* MakeResult(const std::string& info) {
    // Three files of 300, 100 and 2000 bytes and one folder of size 0; the statistics checked
    // after a resume rest on these numbers. The caller owns the returned root.
    CRootNode* root = CRootNode::Create();
    root->SetPartitionGeometry(2048, 8);
    root->SetFileSystemType(FS_FAT32);
    CRootProfile* profile = CRootProfile::Create();
    ROOT_PROFILE_PROPERTIES props;
    // The name field has a fixed size, so a longer info text is cut here rather than written past
    // its end.
    std::snprintf(props.name, sizeof props.name, "%s", info.c_str());
    props.attributes = FILE_ATTRIBUTE_FOLDER;
    profile->SetProperties(&props);
    root->SetProfile(profile);
    AddFat(root, "C.DOC", false, 300);
    CNode* docs = AddFat(root, "DOCS", true, 0);
    AddFat(docs, "A.TXT", false, 100);
    AddFat(docs, "B.JPG", false, 2000);
    return root;
}

// Every path under node with its size, in any order.
std::set<std::string> Listing(const CNode* node, const std::string& prefix = "") {
    // Collects strings such as "/DOCS/A.TXT 100" recursively. Being a set, it makes the comparison
    // independent of sibling order. The starting node itself is not listed, so a root's name has
    // to be checked separately.
    std::set<std::string> out;
    for (const CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        const std::string path = prefix + "/" + c->GetProfile()->GetName();
        out.insert(path + " " + std::to_string(c->GetProfile()->GetSize()));
        const auto below = Listing(c, path);
        out.insert(below.begin(), below.end());
    }
    return out;
}

class SavedPageStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSavedScanFolder(m_dir.File("scans"));
        ForgetResultFileName();
        CDataBase* db = CDataBase::GetInstance();
        // Kept so that TearDown can put the singleton back as other tests in the same process left
        // it.
        m_savedMode = db->m_scanMode;
        m_savedState = db->m_partitionResultState;
        // Has to come before the first Dev(), which returns null until a device has been made.
        InjectDisk("S1");
        m_disk.m_device = Dev();
        m_disk.m_disk = Dev();
        m_disk.SetText("ACME  Spinner  SATA Bus");
        m_volume.m_fileSystem = FS_FAT32;
        m_volume.SetLabel("DATA");
        // The volume starts at sector 63 of the injected disk. One test makes a decoy by changing
        // just this start.
        m_volume.m_members[0] = {63, 1000, Dev()};
        m_volume.m_volumeDevice = Dev();
    }
    void TearDown() override {
        ForgetResultFileName();
        SetSavedScanFolder("");
        CDataBase* db = CDataBase::GetInstance();
        db->m_scanMode = m_savedMode;
        db->m_partitionResultState = m_savedState;
        // These may point at m_disk, m_volume or m_device, which die with the fixture, while the
        // singleton lives on.
        db->m_selectedDevice = nullptr;
        db->m_selectedPartition = nullptr;
        db->m_currentDevice = nullptr;
        db->m_startBackgroundSave = 0;
        platform::ClearInjectedDisks();
    }

    // One disk image with boot code and a serial; injected as disk 0.
    void InjectDisk(const std::string& serial) {
        // Writes a 64-sector image whose first 440 bytes are filled and whose first sector ends in
        // the 55 AA boot signature. The content is the same for every serial, so two injected
        // disks differ in serial and path alone.
        std::vector<uint8_t> image(64 * 512, 0);
        std::memset(image.data(), 0xEB, 440);
        image[510] = 0x55;
        image[511] = 0xAA;
        const std::string path = m_dir.File("disk-" + serial + ".img");
        ASSERT_TRUE(WriteFileBytes(path, image));
        platform::DiskInfo info;
        info.path = path;
        info.bytesPerSector = 512;
        info.busType = platform::kBusSata;
        info.vendor = "ACME";
        info.product = "Spinner";
        info.serial = serial;
        platform::SetInjectedDisks({info});
        // Replaces the device and destroys the former one, so pointers taken from Dev() earlier
        // are stale: a caller that injects again must set them anew before using them.
        m_device = std::make_unique<CDevice>(0);
    }
    CDevice* Dev() { return m_device.get(); }

    // Saves the chain [device list, page] in mode; the file's path.
    std::string Save(DeviceListDouble& list, StatePage& page, ScanMode mode) {
        // Set first because DeviceListDouble::SaveState reads the mode from here.
        CDataBase::GetInstance()->m_scanMode = mode;
        page.m_prev = &list;
        // EXPECT and not ASSERT: the fatal form returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(SavePages(&page, mode, nullptr), 1);
        // The path has to be fetched before the name is forgotten on the next line. Forgetting it
        // keeps the later resume from leaning on a name left by the save.
        const std::string path = GetResultFilePath();
        ForgetResultFileName();
        return path;
    }

    // A lost-file scan of m_volume, its result named "vol", saved.
    std::string SaveLostFileScanOfTheVolume() {
        // The session and both pages end with this function, so what a later resume finds can come
        // only from the file and the live lists.
        CScanSession saving;
        saving.m_scanPartition = &m_volume;
        DeviceListDouble list(saving);
        list.m_info = "vol";
        FileFoundDouble found;
        found.m_root = MakeResult("vol");
        return Save(list, found, SCAN_MODE_LOST_FILE);
    }

    // Declared before m_device so that it is destroyed after it: the device's image file lies in
    // this folder.
    TempDir m_dir;
    std::unique_ptr<CDevice> m_device;
    DeviceStruct m_disk;
    PartitionStruct m_volume;
    ScanMode m_savedMode = SCAN_MODE_LOST_FILE;
    int m_savedState = 0;
};

TEST_F(SavedPageStateTest, LostFileScanOfAPartitionComesBackOnTheSameVolumeWithTheSameTree) {
    CScanSession saving;
    saving.m_scanPartition = &m_volume;
    DeviceListDouble list(saving);
    list.m_info = "(FAT32)DATA(34.00 MB)";
    FileFoundDouble found;
    found.m_root = MakeResult(list.m_info);
    std::string path;
    {
        FixedInfo info(list.m_info);
        path = Save(list, found, SCAN_MODE_LOST_FILE);
    }

    char description[260];
    ASSERT_TRUE(ReadResultDescription(description, path.c_str(), sizeof description));
    // tm_mon counts from 0, so 4 is written as 5, and the numbers are not padded: minute 7 appears
    // as "7", not "07".
    EXPECT_STREQ(description, "Recovery:Lost File RecoveryDate:2024-5-3:14:7Info:(FAT32)DATA(34.00 MB)");

    // A resume: an empty driver, the live volume among others.
    CDataBase* db = CDataBase::GetInstance();
    // With 0 the saved target is looked up among the live volumes, with 1 among the live disks.
    db->m_partitionResultState = 0;
    ResumePages resume;
    PartitionStruct other = m_volume;
    // Same disk, label and file system, but starting at sector 5000 instead of 63. It is listed
    // first, so a match that ignored the start would pick it.
    other.m_members[0].m_firstSector = 5000;
    resume.list.m_volumes = {&other, &m_volume};
    ASSERT_EQ(resume.Load(path), &resume.found);
    FileFoundDouble& resumeFound = resume.found;
    EXPECT_EQ(resumeFound.GetPrevSavedPage(), &resume.list);
    EXPECT_EQ(resume.list.m_state.m_loadedPartition, &m_volume);
    // The save set only the session's m_scanPartition, so this value comes from the load.
    EXPECT_EQ(db->m_selectedPartition, &m_volume);
    EXPECT_EQ(db->m_currentDevice, static_cast<iDevice*>(Dev()));
    EXPECT_EQ(db->m_bytesPerSector.load(), 512u);

    ASSERT_NE(resumeFound.m_root, nullptr);
    EXPECT_STREQ(resumeFound.m_root->GetProfile()->GetName(), "(FAT32)DATA(34.00 MB)");
    EXPECT_EQ(Listing(resumeFound.m_root), Listing(found.m_root));
    RootStatistics statistics;
    ASSERT_TRUE(resumeFound.m_root->GetStatistics(&statistics));
    // Folders are not counted: DOCS is left out, and 300 + 100 + 2000 gives 2400 bytes.
    EXPECT_EQ(statistics.fileCount, 3u);
    EXPECT_EQ(statistics.totalBytes, 2400u);
    EXPECT_EQ(statistics.selectedCount, 0u);
}

TEST_F(SavedPageStateTest, UnallocatedAreaIsSavedAsAPartitionRecoveryOfTheDisk) {
    CDataBase* db = CDataBase::GetInstance();
    CScanSession saving;
    // This flag makes the description read as a partition recovery although the mode passed to
    // Save is the lost-file one.
    saving.m_isUnallocated = 1;
    db->m_selectedDevice = &m_disk;
    DeviceListDouble list(saving);
    // 136 characters, more than the description can hold, so that cutting is exercised.
    list.m_info = "(Unallocated1)(" + std::string(120, 'x') + ")";
    FileFoundDouble found;
    found.m_root = MakeResult("area");
    const std::string path = Save(list, found, SCAN_MODE_LOST_FILE);

    char description[260];
    ASSERT_TRUE(ReadResultDescription(description, path.c_str(), sizeof description));
    const std::string text = description;
    EXPECT_EQ(text.size(), 100u);
    EXPECT_EQ(text.rfind("Recovery:Lost Partition RecoveryDate:", 0), 0u);
    // The mark is 13 characters long and must survive the cut: the info text gives way, not the
    // mark at the end.
    EXPECT_EQ(text.substr(text.size() - 13), "IsUnAllocated");
    const auto rows = ListSavedScanFiles();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_description.m_modeText, "Partition Recovery");
    EXPECT_EQ(rows[0].m_description.m_resultKind, 1);

    // Resumed as a disk: the row's kind is 1.
    db->m_selectedDevice = nullptr;
    db->m_partitionResultState = rows[0].m_description.m_resultKind;
    ResumePages resume;
    // An empty disk entry placed before the right one: the load has to pass over it rather than
    // take the first.
    DeviceStruct stranger;
    resume.list.m_disks = {&stranger, &m_disk};
    ASSERT_EQ(resume.Load(path), &resume.found);
    EXPECT_EQ(resume.list.m_state.m_loadedDevice, &m_disk);
    EXPECT_EQ(db->m_selectedDevice, &m_disk);
    EXPECT_EQ(db->m_currentDevice, static_cast<iDevice*>(Dev()));
}

TEST_F(SavedPageStateTest, ResumeFailsWhenTheSavedDiskOrVolumeIsNotLive) {
    const std::string path = SaveLostFileScanOfTheVolume();

    // The file holds a volume, so only kind 0 with that volume live could succeed. Each row breaks
    // one of these conditions; the disk is live in all of them, which shows that the disk alone is
    // not enough.
    struct Case {
        const char* what;
        int resultState;
        bool withVolume;
    } cases[] = {
        {"no live volume", 0, false},
        {"the file's kind read as a disk", 1, true},
        {"an unknown kind", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDataBase::GetInstance()->m_partitionResultState = c.resultState;
        ResumePages resume;
        if (c.withVolume) resume.list.m_volumes = {&m_volume};
        resume.list.m_disks = {&m_disk};
        EXPECT_EQ(resume.Load(path), nullptr);
        EXPECT_EQ(resume.list.m_state.m_loadedPartition, nullptr);
    }

    // The same disk with another serial is another disk.
    InjectDisk("S2");
    m_volume.m_members[0].m_disk = Dev();
    m_volume.m_volumeDevice = Dev();
    CDataBase::GetInstance()->m_partitionResultState = 0;
    CScanSession loading;
    DeviceListDouble resumeList(loading);
    resumeList.m_volumes = {&m_volume};
    FileFoundDouble resumeFound;
    SelectPartitionDouble select(loading);
    StatePage scanMode(PAGE_SCAN_MODE);
    EXPECT_EQ(LoadPages(&resumeList, path.c_str(), nullptr, {&scanMode, &resumeList, &select, &resumeFound}),
              nullptr);
}

TEST_F(SavedPageStateTest, CutFilesEndInTheResumeErrorAndNothingElse) {
    const std::string path = SaveLostFileScanOfTheVolume();
    const std::vector<uint8_t> whole = ReadFileBytes(path);
    CDataBase::GetInstance()->m_partitionResultState = 0;
    // From an empty file to one lacking just its last byte. The right volume is live each time, so
    // the cut alone makes the resume fail; the last case shows that even a nearly complete file is
    // not accepted in part.
    for (size_t size : {size_t(0), size_t(100), size_t(200), whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(size);
        const std::string cut = m_dir.File("cut.rs");
        ASSERT_TRUE(WriteFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + size)));
        CScanSession loading;
        DeviceListDouble resumeList(loading);
        resumeList.m_volumes = {&m_volume};
        FileFoundDouble resumeFound;
        SelectPartitionDouble select(loading);
        StatePage scanMode(PAGE_SCAN_MODE);
        EXPECT_EQ(LoadPages(&resumeList, cut.c_str(), nullptr, {&scanMode, &resumeList, &select, &resumeFound}),
                  nullptr);
    }
}

TEST_F(SavedPageStateTest, LostPartitionScanKeepsControllersOfferedRowsAndCarvedFiles) {
    CDataBase* db = CDataBase::GetInstance();
    CScanSession saving;
    db->m_currentDevice = Dev();
    saving.PrepareScan();
    CRawFileInfo carved;
    carved.m_startSector = 700;
    carved.m_size = 4096;
    saving.GetRawFiles()->Add(std::make_unique<CRawFileInfo>(carved));
    db->m_selectedDevice = &m_disk;
    DeviceListDouble list(saving);
    list.m_info = "ACME  Spinner  SATA Bus";
    SelectPartitionDouble select(saving);
    auto raw = CScanSession::NewSearchedPartition(FS_RAW, "Raw Partition");
    auto fat = CScanSession::NewSearchedPartition(FS_FAT32, "Partition1");
    fat->m_bootSector = 2048;
    // raw and fat keep ownership and outlive the save below. Their order matters, as the loaded
    // rows are checked by index.
    select.m_offered = {raw.get(), fat.get()};
    const std::string path = Save(list, select, SCAN_MODE_LOST_PARTITION);
    char description[260];
    ASSERT_TRUE(ReadResultDescription(description, path.c_str(), sizeof description));
    EXPECT_STREQ(description, "Recovery:Lost Partition RecoveryDate:2024-5-3:14:7Info:ACME  Spinner  SATA Bus");

    db->m_selectedDevice = nullptr;
    db->m_currentDevice = nullptr;
    db->m_partitionResultState = 1;
    // Set to 1 so that the 0 expected after the resume shows that the load cleared it.
    db->m_startBackgroundSave = 1;
    ResumePages resume;
    resume.list.m_disks = {&m_disk};
    StepCounter progress;
    // The chain ends at the partition list, although the file-found page was offered as well: the
    // saved file decides where a resume lands.
    ASSERT_EQ(resume.Load(path, &progress), &resume.select);
    EXPECT_EQ(resume.list.m_state.m_loadedDevice, &m_disk);
    SelectPartitionDouble& resumeSelect = resume.select;
    CScanSession& loading = resume.loading;
    ASSERT_EQ(resumeSelect.m_state.m_loadedRows.size(), 2u);
    EXPECT_EQ(resumeSelect.m_state.m_loadedRows[0]->GetName(), "Raw Partition");
    EXPECT_EQ(resumeSelect.m_state.m_loadedRows[1]->GetName(), "Partition1");
    EXPECT_EQ(resumeSelect.m_state.m_loadedRows[1]->m_bootSector, 2048u);
    ASSERT_EQ(loading.GetControllers().size(), 3u);
    EXPECT_EQ(loading.GetControllers()[0]->GetControllerType(), CONTROLLER_FAT);
    EXPECT_EQ(loading.GetControllers()[1]->GetControllerType(), CONTROLLER_NTFS);
    EXPECT_EQ(loading.GetControllers()[2]->GetControllerType(), CONTROLLER_RAW);
    ASSERT_NE(loading.GetRawFiles(), nullptr);
    EXPECT_EQ(loading.GetRawFiles()->GetCount(), 1u);
    // The search machine must point at the session's own list; with a separate one, files carved
    // before and after the resume would end up apart.
    EXPECT_EQ(loading.GetSearchMachine()->m_rawFileList, loading.GetRawFiles());
    EXPECT_EQ(db->m_startBackgroundSave, 0);
    EXPECT_EQ(progress.steps, 40);
    // The controllers join the empty driver once, before the first build.
    loading.AttachControllers();
    loading.AttachControllers();
    // Three and not six: the second call must not add the same controllers again.
    EXPECT_EQ(loading.GetSearchMachine()->GetControllers().size(), 3u);
}

}  // namespace

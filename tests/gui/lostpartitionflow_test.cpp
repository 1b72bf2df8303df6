// Lost partition recovery as a user goes through it, on a disk whose
// partition table was wiped (a FAT32 and an NTFS volume left on it): the
// mode on page 0, the disk on page 1, Scan, the offered partitions on page 2,
// Scan with nothing ticked, both volumes ticked and opened together on page
// 3, recovered into a folder elsewhere with every file as the fixture script
// wrote it, a folder on a mounted volume of the scanned disk refused, then
// Back to page 2 with its rows and Back again to page 1 with the scan freed.
// Then a disk without a table holding a FAT32, a FAT16, a FAT12 (once in a
// logical partition) and an NTFS volume: all four ticked and recovered.
//
// Where folders lie is told by a mount table and a sysfs of our own: the
// disk's first partition is mounted under mnt/scanned, another disk's under
// mnt/other.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/devicelistpage.h"
#include "app/filefoundpage.h"
#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "app/selectpartitionpage.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "filesystem/searchedpartitioninfo.h"
#include "gui/support/flowreport.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "support/mbrdiskimage.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/filesystemcode.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/disklistctrl.h"
#include "tools/fileselectctrl/disklistctrlplus.h"
#include "tools/fileselectctrl/disklistmodel.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The hashes a fixture script listed (sha256, size, path per line).
std::multiset<std::string> PlantedHashes(const std::string& list) {
    std::multiset<std::string> out;
    std::ifstream in(FixturePath(list));
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 64) out.insert(line.substr(0, 64));
    return out;
}

// The end-to-end manifest's lines: volume, state (L live, D deleted), size,
// sha256, path.
std::vector<std::vector<std::string>> ManifestLines() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(FixturePath("e2e/manifest.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        if (fields.size() >= 5) out.push_back(std::move(fields));
    }
    return out;
}

// The hashes of one volume's files in the end-to-end manifest.
std::set<std::string> ManifestHashes(const std::string& volume) {
    std::set<std::string> out;
    for (const auto& fields : ManifestLines())
        if (fields[0] == volume) out.insert(fields[3]);
    return out;
}

std::multiset<std::string> WrittenHashes(const std::string& folder) {
    std::multiset<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.insert(Sha256Hex(ReadFileBytes(entry.path().string())));
    return out;
}

QStringList Cells(const CSearchedPartitionInfo* p) {
    QStringList out;
    for (int column = CDiskListModel::COLUMN_PARTITION; column < CDiskListModel::COLUMN_COUNT; ++column)
        out << QString::fromStdString(CDiskListModel::GetCellText(*p, column));
    return out;
}

}  // namespace

class LostPartitionFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fromTheScanToTheRecoveredFilesAndBack();
    void fourVolumesOfADiskWithoutItsTable();
};

void LostPartitionFlowTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void LostPartitionFlowTest::fromTheScanToTheRecoveredFilesAndBack() {
    TempDir dir;
    const std::string scanned = dir.File("mnt/scanned");
    const std::string other = dir.File("mnt/other");
    fs::create_directories(scanned + "/out");
    fs::create_directories(other + "/out");

    // The test disk with its table wiped: the volumes stay where they were.
    platform::DiskInfo info = TestDiskInfo(dir.File("disk1"));
    QVERIFY(WriteTestDiskImage(info.path));
    {
        std::fstream image(info.path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(64, '\0');
        image.seekp(446);
        image.write(zeros.data(), 64);
    }
    platform::SetInjectedDisks({info});
    // The kernel still knows the partitions it read before the wipe.
    const fs::path sys = fs::path(dir.path()) / "sys";
    Put(sys / "disk1" / "dev", "7:0");
    Put(sys / "disk1" / "disk1p1" / "start", std::to_string(kTestDiskFatStart));
    Put(sys / "disk1" / "disk1p1" / "size", std::to_string(kTestDiskFatSectors));
    Put(sys / "disk1" / "disk1p1" / "dev", "259:1");
    Put(sys / "other" / "dev", "8:16");
    platform::SetInjectedMountTable("30 1 259:1 / " + scanned + " rw - vfat /dev/disk1p1 rw\n" + "31 1 8:17 / " +
                                        other + " rw - ext4 /dev/other1 rw\n",
                                    sys.string());

    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();
    CSelectPartitionPage* page = host->m_selectPartitionPage;
    CFileFoundPage* found = host->m_fileFoundPage;
    std::string chosen;
    CFileFoundPage::SetFolderChooser([&chosen](QWidget*, const QString&) { return QString::fromStdString(chosen); });

    // Page 0, the disk on page 1, Scan.
    PageHostHarness::Click(host->m_scanModePage->m_btnLostPartition);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    host->m_deviceDisplay->GetList()->SelectRow(0);
    PageHostHarness::Click(harness.Button("Scan"));
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(harness.VisibleButtons(), QStringList({"Scan", "Back", "Home", "Support"}));
    QCOMPARE(page->GetHintText(), CSelectPartitionPage::kHint);
    QVERIFY(page->GetPartitionList()->isVisible());
    QCOMPARE(page->GetPartitionList()->geometry(), QRect(0, 30, page->width(), page->height() - 31));

    // The carved files over the whole disk, then the two volumes, best first;
    // the start shown is the sector of cluster 0 (NTFS) or 2 (FAT).
    const std::vector<CSearchedPartitionInfo*> rows = page->GetPartitionList()->GetList()->GetModel()->GetRows();
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(page->GetPartitionList()->GetList()->model()->rowCount(), 3);
    QCOMPARE(Cells(rows[0]), QStringList({"Raw Partition", "RAW", "128.00 MB", "0"}));
    QCOMPARE(Cells(rows[1]), QStringList({"Partition1", "NTFS", "16.38 MB", "221184"}));
    QCOMPARE(Cells(rows[2]), QStringList({"Partition2", "FAT32", "34.00 MB", "3126"}));
    QCOMPARE(rows[1]->m_fsType, FS_NTFS);
    QCOMPARE(rows[2]->m_fsType, FS_FAT32);
    QCOMPARE(rows[2]->m_bootSector, kTestDiskFatStart);
    QCOMPARE(rows[2]->m_sectorCount, kTestDiskFatSectors);
    for (const CSearchedPartitionInfo* p : rows) QCOMPARE(int(p->m_checkState), 0);

    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Scan"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
        QCOMPARE(responder.AskedBoxes()[0].text, CSelectPartitionPage::kNothingTicked);
        QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    }

    // Both volumes ticked: their trees open together, the last ticked first.
    page->GetPartitionList()->ToggleItemCheck(rows[1]);
    page->GetPartitionList()->ToggleItemCheck(rows[2]);
    PageHostHarness::Click(harness.Button("Scan"));
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(found->GetPrevPage(), static_cast<CPagePlus*>(page));
    QCOMPARE(db->m_workState.load(), WORK_STATE_READY);
    CRootNode* root = found->GetRoot();
    QVERIFY(root);
    QCOMPARE(QString(root->GetProfile()->GetName()), QString("Acme  TestDisk  ATA Bus"));
    QStringList children;
    for (CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) children << c->GetProfile()->GetName();
    QCOMPARE(children, QStringList({"Partition2", "Partition1"}));

    // Everything ticked; a folder on the scanned disk's mounted volume is refused.
    CFileTreeCtrl* tree = found->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    chosen = scanned + "/out";
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_ERROR);
        QCOMPARE(responder.AskedBoxes()[0].text, CFileFoundPage::kOnSourceError);
        QVERIFY(fs::is_empty(scanned + "/out"));
    }

    // Another disk: every file comes back as the fixture scripts wrote it.
    chosen = other + "/out";
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
    }
    const std::multiset<std::string> written = WrittenHashes(other + "/out/Recovered Files");
    std::multiset<std::string> planted = PlantedHashes("fat/fat32.sha256.txt");
    const std::multiset<std::string> ntfs = PlantedHashes("ntfs/volume.sha256.txt");
    planted.insert(ntfs.begin(), ntfs.end());
    QVERIFY(!written.empty());
    for (const std::string& h : written) QVERIFY2(planted.count(h) != 0, h.c_str());
    for (const std::string& h : PlantedHashes("fat/fat32.sha256.txt")) QVERIFY2(written.count(h) != 0, h.c_str());
    // Every file the script left on the NTFS volume, deleted ones included.
    const std::set<std::string> ntfsPlanted = ManifestHashes("ntfs");
    QVERIFY(ntfsPlanted.size() > 3000u);
    for (const std::string& h : ntfsPlanted) QVERIFY2(written.count(h) != 0, h.c_str());
    // The flow at a glance, so a change shows as a diff.
    FlowReport report("lost-partition");
    QStringList offered;
    for (const CSearchedPartitionInfo* p : rows) offered << Cells(p).join(" | ");
    report.AddList("rows offered", offered);
    report.Add("root", QString(root->GetProfile()->GetName()));
    report.AddList("root children", children);
    report.Add("files written", static_cast<long long>(written.size()));
    report.Add("distinct contents written", static_cast<long long>(std::set<std::string>(written.begin(), written.end()).size()));
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));

    // Back on page 3: page 2 with its rows, nothing ticked.
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Back"));
    }
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(found->GetRoot(), nullptr);
    QCOMPARE(page->GetPartitionList()->GetList()->GetModel()->GetRows(), rows);
    for (const CSearchedPartitionInfo* p : rows) QCOMPARE(int(p->m_checkState), 0);
    QVERIFY(page->GetPartitionList()->isVisible());

    // Back on page 2 waits for the background save to have started.
    db->m_backgroundSaveStarted = 0;
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Back"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].text, CSelectPartitionPage::kWaitForSave);
    }
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QVERIFY(host->m_deviceListPage->Session().GetSearchMachine());
    db->m_backgroundSaveStarted = 1;
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_NO});
        PageHostHarness::Click(harness.Button("Back"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].text, CSelectPartitionPage::kBackQuestion);
    }
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    QCOMPARE(page->GetShownPartitions().size(), size_t(3));
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Back"));
    }
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    CScanSession& session = host->m_deviceListPage->Session();
    QCOMPARE(session.GetSearchMachine(), nullptr);
    QVERIFY(session.GetControllers().empty());
    QCOMPARE(session.GetRawFiles(), nullptr);
    QVERIFY(session.GetLostPartitionList().empty());
    QVERIFY(db->m_foundPartitions.empty());
    QCOMPARE(page->GetPartitionList()->GetList()->model()->rowCount(), 0);
    QVERIFY(page->GetShownPartitions().empty());
    QCOMPARE(db->m_scanPaused.load(), 0);
    QCOMPARE(db->m_progressMax.load(), 0u);
    // The disk list is there to scan again.
    QCOMPARE(host->m_deviceDisplay->GetList()->GetRowCount(), 1);

    db->m_backgroundSaveStarted = 0;
    CFileFoundPage::SetFolderChooser({});
    platform::ClearInjectedMountTable();
    platform::ClearInjectedDisks();
}

void LostPartitionFlowTest::fourVolumesOfADiskWithoutItsTable() {
    TempDir dir;
    const std::string other = dir.File("mnt/other");
    fs::create_directories(other + "/out");
    platform::DiskInfo info = TestDiskInfo(dir.File("disk1"));
    QVERIFY(WriteFileBytes(info.path, LoadFixture("e2e/lostdisk.img.gz")));
    platform::SetInjectedDisks({info});
    const fs::path sys = fs::path(dir.path()) / "sys";
    Put(sys / "disk1" / "dev", "7:0");
    platform::SetInjectedMountTable("31 1 8:17 / " + other + " rw - ext4 /dev/other1 rw\n", sys.string());

    PageHostHarness harness;
    Cpage* host = harness.Host();
    CSelectPartitionPage* page = host->m_selectPartitionPage;
    CFileFoundPage* found = host->m_fileFoundPage;
    const std::string destination = other + "/out";
    CFileFoundPage::SetFolderChooser([&destination](QWidget*, const QString&) { return QString::fromStdString(destination); });

    PageHostHarness::Click(host->m_scanModePage->m_btnLostPartition);
    host->m_deviceDisplay->GetList()->SelectRow(0);
    PageHostHarness::Click(harness.Button("Scan"));
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    const std::vector<CSearchedPartitionInfo*> rows = page->GetPartitionList()->GetList()->GetModel()->GetRows();
    QCOMPARE(rows.size(), size_t(5));
    QStringList offered;
    for (const CSearchedPartitionInfo* p : rows) offered << Cells(p).join(" | ");
    for (size_t i = 1; i < rows.size(); ++i) page->GetPartitionList()->ToggleItemCheck(rows[i]);
    PageHostHarness::Click(harness.Button("Scan"));
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    CRootNode* root = found->GetRoot();
    QVERIFY(root);
    QStringList children;
    for (CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) children << c->GetProfile()->GetName();

    CFileTreeCtrl* tree = found->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    QString summary;
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
        summary = responder.AskedBoxes()[0].text;
        summary.replace(QString::fromStdString(destination), "OUT");
    }

    // Every live file of every volume comes back as the fixture script wrote
    // it, and nothing written holds content the script did not plant.
    const std::multiset<std::string> written = WrittenHashes(destination + "/Recovered Files");
    std::set<std::string> planted;
    int liveMissing = 0;
    QStringList deletedMissed;
    for (const auto& fields : ManifestLines()) {
        planted.insert(fields[3]);
        if (written.count(fields[3])) continue;
        if (fields[1] == "L") ++liveMissing;
        else deletedMissed << QString::fromStdString(fields[0] + " " + fields[4]);
    }
    int unplanted = 0;
    for (const std::string& h : written) unplanted += planted.count(h) == 0;
    QCOMPARE(liveMissing, 0);
    QCOMPARE(unplanted, 0);

    FlowReport report("lost-partition-four-volumes");
    report.AddList("rows offered", offered);
    report.AddList("root children", children);
    report.Add("summary", summary);
    report.Add("files written", static_cast<long long>(written.size()));
    report.Add("live files not written", liveMissing);
    report.AddList("deleted files not written whole", deletedMissed);
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));

    CFileFoundPage::SetFolderChooser({});
    platform::ClearInjectedMountTable();
    platform::ClearInjectedDisks();
}

GUI_TEST_MAIN(LostPartitionFlowTest)
#include "lostpartitionflow_test.moc"

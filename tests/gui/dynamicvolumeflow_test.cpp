// Lost file recovery from a dynamic volume through the windows, as a user
// goes through it: the FAT32 fixture volume laid out by the image builder
// over three dynamic disks (striped, RAID-5, and RAID-5 with one disk
// missing), "Lost File Recovery" on page 0, the volume's row on the device
// list with its size, Scan, everything ticked on the result page, Recover
// into a folder of its own, every file the fixture script put in back with
// its sha256, and Back to the device list with the scan freed.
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
#include "device/database.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/flowreport.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "session/scansession.h"
#include "support/injecteddiskset.h"
#include "support/ldmimagebuilder.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/api/api.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/row.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDiskSectors = 40000;

QStringList Cells(CDeviceDisplayCtrl* display, int row) {
    QStringList cells;
    for (const CRow::ITEM_INFO& item : display->GetList()->GetRow(row)->m_items)
        cells << QString::fromStdString(item.m_text);
    return cells;
}

}  // namespace

class DynamicVolumeFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lostFilesOfADynamicVolumeComeBackWhole_data();
    void lostFilesOfADynamicVolumeComeBackWhole();
    void aMemberOfAnOlderDatabaseIsNamedAsItsDiskRowsNameIt();
};

void DynamicVolumeFlowTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void DynamicVolumeFlowTest::lostFilesOfADynamicVolumeComeBackWhole_data() {
    QTest::addColumn<bool>("raid5");
    QTest::addColumn<int>("missing");  // the disk left out, -1 for none
    QTest::addColumn<qulonglong>("sectors");
    // Whole stripes that hold the volume's 68000 sectors.
    QTest::newRow("striped") << false << -1 << qulonglong(3 * 178 * 128);
    QTest::newRow("RAID-5") << true << -1 << qulonglong(2 * 266 * 128);
    // The first column's disk is gone: its sectors, the boot sector among
    // them, come back from the parity.
    QTest::newRow("RAID-5 without its first disk") << true << 0 << qulonglong(2 * 266 * 128);
}

void DynamicVolumeFlowTest::lostFilesOfADynamicVolumeComeBackWhole() {
    QFETCH(bool, raid5);
    QFETCH(int, missing);
    QFETCH(qulonglong, sectors);

    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    QCOMPARE(fat.size(), size_t(68000) * 512);
    LdmImageBuilder builder;
    std::vector<int> members;
    for (int i = 0; i < 3; ++i) members.push_back(builder.AddDisk(kDiskSectors));
    const int volume = raid5 ? builder.AddRaid5(members, 0, 266 * 128, 0x0C) : builder.AddStriped(members, 0, 178 * 128, 0x0C);
    builder.WriteVolume(volume, 0, fat.data(), fat.size() / 512);
    InjectedDiskSet disks;
    for (int i : members) {
        if (i == missing) continue;
        const std::string name = "dynamic" + std::to_string(i);
        QVERIFY(builder.WriteImage(i, disks.Path(name)));
        disks.Add(name, name);
    }
    disks.Inject();

    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase* db = CDataBase::GetInstance();
    CFileFoundPage* page = host->m_fileFoundPage;
    TempDir out;
    CFileFoundPage::SetFolderChooser([&out](QWidget*, const QString&) { return QString::fromStdString(out.path()); });

    // Page 0, "Lost File Recovery": the volume's row on page 1.
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    int row = -1;
    for (int i = 0; i < display->GetList()->GetRowCount(); ++i)
        if (QString(display->GetItemText(i)).startsWith("(FAT32)")) {
            QCOMPARE(row, -1);  // one row for the volume, however many disks carry it
            row = i;
        }
    QVERIFY(row >= 0);
    auto* listed = static_cast<PartitionStruct*>(display->GetItemDevice(row));
    QCOMPARE(listed->m_dynamic, 1);
    QCOMPARE(Cells(display, row), QStringList({"(FAT32)FAT32VOL", QString::fromStdString(FormatByteSize(sectors * 512)),
                                               QString(listed->m_diskText)}));
    QVERIFY(QString(listed->m_diskText).contains("dynamic"));

    // Scan: page 3 over the volume's own device, in 512-byte sectors.
    display->GetList()->SelectRow(row);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Scan"));
        QCOMPARE(responder.AskedBoxes().size(), 0);
    }
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    QCOMPARE(db->m_currentDevice, listed->m_volumeDevice);
    QCOMPARE(db->m_bytesPerSector.load(), kDynamicSectorSize);
    QVERIFY(page->GetRoot());

    // Everything ticked, then Recover into the folder.
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    RootStatistics statistics;
    page->GetRoot()->GetStatistics(&statistics);
    QVERIFY(statistics.fileCount > 0);
    QCOMPARE(statistics.selectedCount, statistics.fileCount);
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
        const QString output = QString::fromStdString(out.File("Recovered Files"));
        QCOMPARE(responder.AskedBoxes()[0].text,
                 QString("%1 files recovered to %2.").arg(statistics.fileCount).arg(output));
    }
    QCOMPARE(page->GetRecoverDlg(), nullptr);
    QCOMPARE(db->m_workState.load(), WORK_STATE_READY);

    // Every file the fixture script put in came back once, with its
    // content, and nothing else did.
    std::multiset<std::string> planted;
    std::ifstream listing(FixturePath("fat/fat32.sha256.txt"));
    for (std::string line; std::getline(listing, line);)
        if (line.size() > 64) planted.insert(line.substr(0, 64));
    QCOMPARE(planted.size(), size_t(12));
    std::multiset<std::string> recovered;
    for (const auto& entry : fs::recursive_directory_iterator(out.File("Recovered Files")))
        if (entry.is_regular_file()) recovered.insert(Sha256Hex(ReadFileBytes(entry.path().string())));
    QVERIFY(recovered == planted);
    // The flow at a glance, so a change shows as a diff.
    QString layout = QTest::currentDataTag();
    FlowReport report("dynamic-" + layout.toLower().replace(' ', '-').toStdString());
    report.Add("row offered", Cells(display, row).mid(0, 2).join(" | "));
    report.Add("bytes per sector", static_cast<long long>(db->m_bytesPerSector.load()));
    QStringList children;
    for (CNode* c = page->GetRoot()->GetFirstChild(); c; c = c->GetNextSibling()) children << c->GetProfile()->GetName();
    report.AddList("root children", children);
    report.Add("files in the result", static_cast<long long>(statistics.fileCount));
    report.Add("files written whole", static_cast<long long>(recovered.size()));
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));

    // Back and Yes: the device list again, the scan freed.
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Back"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].text, CFileFoundPage::kBackQuestion);
    }
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(page->GetRoot(), nullptr);
    CScanSession& session = host->m_deviceListPage->Session();
    QCOMPARE(session.GetSearchMachine(), nullptr);
    QVERIFY(session.GetControllers().empty());
    QCOMPARE(session.GetRawFiles(), nullptr);
    QCOMPARE(db->m_displayRoot, nullptr);
    QVERIFY(display->isVisible());

    CFileFoundPage::SetFolderChooser({});
}

// A mirror over two disks, one of which was away while a volume was made on
// the other: its database is older. The mirror's row on the device list
// names that disk as the disk rows do ("Acme  Portable SSD  ATA Bus", its path beside it
// when the other disk reads alike), not by its name inside the database
// ("Disk2"), which maps to nothing a person sees.
void DynamicVolumeFlowTest::aMemberOfAnOlderDatabaseIsNamedAsItsDiskRowsNameIt() {
    const std::vector<uint8_t> fat = LoadFixture("fat/fat32.img.gz");
    constexpr uint64_t kMirrorDiskSectors = 72000;
    LdmImageBuilder now, before;
    for (int i = 0; i < 2; ++i) {
        now.AddDisk(kMirrorDiskSectors);
        before.AddDisk(kMirrorDiskSectors);
    }
    now.SetSequence(12);
    before.SetSequence(11);
    for (LdmImageBuilder* b : {&now, &before})
        b->WriteVolume(b->AddMirror({0, 0, 68000, 0, 0}, {1, 0, 68000, 0, 0}, 0x0C), 0, fat.data(), 68000);
    now.StampVolume(now.AddSimple(0, kMirrorDiskSectors - 2048 - 63 - 600, 500), 7);
    InjectedDiskSet disks;
    QVERIFY(now.WriteImage(0, disks.Path("first.img")));
    QVERIFY(before.WriteImage(1, disks.Path("second.img")));
    disks.Add("first.img", "Portable SSD");
    disks.Add("second.img", "Portable SSD");
    disks.Inject();

    PageHostHarness harness;
    Cpage* host = harness.Host();
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    int row = -1;
    for (int i = 0; i < display->GetList()->GetRowCount(); ++i)
        if (QString(display->GetItemText(i)).startsWith("(FAT32)")) row = i;
    QVERIFY(row >= 0);
    const QStringList cells = Cells(display, row);
    QCOMPARE(cells.size(), 3);
    const QString second = QString::fromStdString(disks.Path("second.img"));
    QCOMPARE(cells[2], QString("Acme  Portable SSD  ATA Bus\n"
                               "Disks with an older database:\nAcme  Portable SSD  ATA Bus (%1)")
                           .arg(second));
    QVERIFY(!cells[2].contains("Disk2"));

    FlowReport report("dynamic-mirror-with-an-older-member");
    report.Add("row offered", cells.mid(0, 2).join(" | "));
    // The path varies from run to run: the report shows where it stands.
    report.AddList("row details", QString(cells[2]).replace(second, "<path of second.img>").split('\n'));
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));
}

GUI_TEST_MAIN(DynamicVolumeFlowTest)
#include "dynamicvolumeflow_test.moc"

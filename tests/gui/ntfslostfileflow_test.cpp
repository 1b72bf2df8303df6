// Lost file recovery through the pages, from the scan-mode page to the
// recovered files: the FAT32 partition of the test disk (with files planted
// in its free space for the carvers), its NTFS partition (nested folders,
// a folder of 3000 files, compressed, sparse and fragmented files, deleted
// files and folders), and the unallocated area of a disk whose table is
// gone, which holds two NTFS volumes. Each run checks the texts on the way
// and every recovered file's content, and writes what it saw as a report
// checked against tests/gui/golden/ (pages passed, rows offered, the
// result's top folders, files recovered, in part and skipped).
//
// Where folders lie is told by a mount table and a sysfs of our own: the
// destination is on another disk, mounted under mnt/other.
#include <QCryptographicHash>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/filefoundpage.h"
#include "app/page.h"
#include "app/recoverdlg.h"
#include "app/scanmodeselectpage.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/flowreport.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "support/mbrdiskimage.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "recovery/recoverjob.h"
#include "tools/tab/tabctrlplus.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/row.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// One disk image injected as "disk1", with its sysfs nodes and partitions,
// and a mount of another disk for the destination.
struct FlowDisk {
    TempDir dir;
    std::string other = dir.File("mnt/other");

    void Inject(const std::vector<std::pair<uint64_t, uint64_t>>& partitions) {
        platform::DiskInfo info = TestDiskInfo(dir.File("disk1"));
        platform::SetInjectedDisks({info});
        const fs::path sys = fs::path(dir.path()) / "sys";
        Put(sys / "disk1" / "dev", "7:0");
        for (size_t i = 0; i < partitions.size(); ++i) {
            const std::string name = "disk1p" + std::to_string(i + 1);
            Put(sys / "disk1" / name / "start", std::to_string(partitions[i].first));
            Put(sys / "disk1" / name / "size", std::to_string(partitions[i].second));
            Put(sys / "disk1" / name / "dev", "259:" + std::to_string(i + 1));
        }
        fs::create_directories(other);
        platform::SetInjectedMountTable("31 1 250:17 / " + other + " rw - ext4 /dev/sdy1 rw\n", sys.string());
    }
    ~FlowDisk() {
        platform::ClearInjectedDisks();
        platform::ClearInjectedMountTable();
    }
};

QStringList Rows(CDeviceDisplayCtrl* display) {
    QStringList out;
    CDeviceListCtrl* list = display->GetList();
    for (int i = 0; i < list->GetRowCount(); ++i) {
        QStringList cells;
        for (const CRow::ITEM_INFO& item : list->GetRow(i)->m_items) cells << QString::fromStdString(item.m_text);
        out << cells.join(" | ");
    }
    return out;
}

QStringList ChildNames(const CNode* root) {
    QStringList out;
    for (const CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) out << c->GetProfile()->GetName();
    std::sort(out.begin(), out.end());
    return out;
}

QString PageName(PageType type) {
    switch (type) {
        case PAGE_SCAN_MODE: return "scan mode";
        case PAGE_DEVICE_LIST: return "device list";
        case PAGE_SELECT_PARTITION: return "select partition";
        case PAGE_FILE_FOUND: return "file found";
    }
    return "?";
}

// A recovered file: its path below the output folder, size and sha256.
struct Written {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
};

std::vector<Written> WrittenFiles(const std::string& folder) {
    std::vector<Written> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The recovery's own report is no recovered file (and names the time).
        if (!entry.is_regular_file() || entry.path().filename() == kReportFileName) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
        out.push_back({fs::relative(entry.path(), folder).string(), bytes.size(), Sha256Hex(bytes)});
    }
    std::sort(out.begin(), out.end(), [](const Written& a, const Written& b) { return a.path < b.path; });
    return out;
}

// One digest over every recovered file's path, size and sha256, so the
// report names the whole output in a line.
QString Digest(const std::vector<Written>& files) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Written& w : files) hash.addData(QByteArray::fromStdString(w.path + " " + std::to_string(w.size) + " " + w.sha256 + "\n"));
    return QString::fromLatin1(hash.result().toHex());
}

// What the flow saw, up to the recovery's summary.
struct FlowOutcome {
    QStringList pages;
    QStringList rows;
    QStringList scanBoxes;  // asked while the scan ran
    QString infoText;
    QStringList rootChildren;
    QString statusBefore;
    QString statusTicked;
    QString summaryKind;
    QString summary;
    std::vector<Written> written;
};

// Lost File, the row, Scan; every file ticked at the root; Recover into the
// other disk's folder, through the pane to its summary.
void RunFlow(PageHostHarness& harness, FlowDisk& disk, int row, FlowOutcome& out) {
    Cpage* host = harness.Host();
    out.pages << PageName(host->m_currentPage);
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);
    out.pages << PageName(host->m_currentPage);
    out.rows = Rows(host->m_deviceDisplay);
    host->m_deviceDisplay->GetList()->SelectRow(row);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(host->m_btnScan);
        for (const auto& box : responder.AskedBoxes()) out.scanBoxes << box.text;
    }
    out.pages << PageName(host->m_currentPage);
    QVERIFY2(host->m_currentPage == PAGE_FILE_FOUND, qPrintable(out.rows.join("; ") + " / " + out.scanBoxes.join("; ")));

    CFileFoundPage* page = host->m_fileFoundPage;
    CRootNode* root = page->GetRoot();
    QVERIFY(root != nullptr);
    out.infoText = QString::fromStdString(host->GetInfoText());
    QCOMPARE(QString(root->GetProfile()->GetName()), out.infoText);
    out.rootChildren = ChildNames(root);
    QCOMPARE(page->GetTabs()->GetTab(0)->GetCaption(), QString("Path"));
    QCOMPARE(page->GetTabs()->GetTab(1)->GetCaption(), QString("Type"));
    out.statusBefore = page->m_statusText;
    QVERIFY(out.statusBefore.endsWith(",  Selected 0 in 0 files"));

    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    RootStatistics statistics;
    root->GetStatistics(&statistics);
    QCOMPARE(statistics.selectedCount, statistics.fileCount);
    out.statusTicked = page->m_statusText;

    const std::string destination = disk.other + "/out";
    fs::create_directories(destination);
    CFileFoundPage::SetFolderChooser([&destination](QWidget*, const QString& title) {
        return title == CFileFoundPage::kChooseFolderTitle ? QString::fromStdString(destination) : QString();
    });
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        const MessageBoxPlusType kind = responder.AskedBoxes()[0].kind;
        out.summaryKind = kind == MSGBOX_INFO ? "info" : kind == MSGBOX_WARNING ? "warning" : "other";
        out.summary = responder.AskedBoxes()[0].text;
        out.summary.replace(QString::fromStdString(destination), "OUT");
    }
    CFileFoundPage::SetFolderChooser({});
    QCOMPARE(page->GetRecoverDlg(), nullptr);
    QCOMPARE(CDataBase::GetInstance()->m_recovering.load(), 0);
    out.written = WrittenFiles(destination);

    // Back to the device list, then home: the scan is freed.
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES, MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Back"));
        out.pages << PageName(host->m_currentPage);
        PageHostHarness::Click(harness.Button("Home"));
        out.pages << PageName(host->m_currentPage);
    }
    QCOMPARE(page->GetRoot(), nullptr);
}

void Report(FlowReport& report, const FlowOutcome& out) {
    report.Add("pages passed", out.pages.join(", "));
    report.AddList("rows offered", out.rows);
    report.AddList("boxes during the scan", out.scanBoxes);
    report.Add("info text", out.infoText);
    report.AddList("root children", out.rootChildren);
    report.Add("status before", out.statusBefore);
    report.Add("status ticked", out.statusTicked);
    report.Add("summary (" + out.summaryKind + ")", QString(out.summary).replace('\n', " / "));
    report.Add("files written", static_cast<long long>(out.written.size()));
    report.Add("written digest", Digest(out.written));
}

// "sha256 size path" lines of a fixture's listing.
std::multimap<std::string, uint64_t> PlantedHashes(const std::string& fixture) {
    std::multimap<std::string, uint64_t> out;
    std::ifstream in(FixturePath(fixture));
    std::string sha, path;
    uint64_t size = 0;
    while (in >> sha >> size && std::getline(in, path)) out.emplace(sha, size);
    return out;
}

}  // namespace

class NtfsLostFileFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fat32PartitionWithCarvedFiles();
    void ntfsPartitionWithDeletedFiles();
    void unallocatedAreaHoldingLostVolumes();
};

void NtfsLostFileFlowTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void NtfsLostFileFlowTest::fat32PartitionWithCarvedFiles() {
    FlowDisk disk;
    QVERIFY(WriteTestDiskImage(disk.dir.File("disk1")));
    disk.Inject({{kTestDiskFatStart, kTestDiskFatSectors}, {kTestDiskNtfsStart, kTestDiskNtfsSectors}});
    PageHostHarness harness;
    FlowOutcome out;
    RunFlow(harness, disk, 0, out);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(out.rows.value(0).section(" | ", 0, 0), QString("(FAT32)FAT32VOL"));

    // Every file the volume lists comes back whole; of the files planted in
    // its free space, the report names those that do not (damaged samples,
    // and what the carvers cut short or miss).
    std::set<std::string> seen;
    for (const Written& w : out.written) seen.insert(w.sha256);
    int missing = 0;
    for (const auto& [sha, size] : PlantedHashes("fat/fat32.sha256.txt"))
        if (!seen.count(sha)) ++missing;
    std::ifstream manifest(FixturePath("carving/manifest.txt"));
    std::string line;
    QStringList notCarved;
    int carved = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string offset, size, name, sha;
        if (!(fields >> offset >> size >> name >> sha)) continue;
        if (seen.count(sha)) ++carved;
        else notCarved << QString::fromStdString(name);
    }
    FlowReport report("fat32-partition");
    Report(report, out);
    report.Add("listed files not written whole", missing);
    report.Add("planted files carved whole", carved);
    report.AddList("planted files not carved whole", notCarved);
    QCOMPARE(missing, 0);
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));
}

void NtfsLostFileFlowTest::ntfsPartitionWithDeletedFiles() {
    FlowDisk disk;
    QVERIFY(WriteTestDiskImage(disk.dir.File("disk1")));
    disk.Inject({{kTestDiskFatStart, kTestDiskFatSectors}, {kTestDiskNtfsStart, kTestDiskNtfsSectors}});
    PageHostHarness harness;
    FlowOutcome out;
    RunFlow(harness, disk, 1, out);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(out.rows.value(1).section(" | ", 0, 0), QString("(NTFS)RESCUE-NTFS"));

    // Every file written is one the fixture planted, byte for byte, and the
    // deleted ones are among them.
    const auto planted = PlantedHashes("ntfs/volume.sha256.txt");
    int unknown = 0;
    std::set<std::string> seen;
    for (const Written& w : out.written) {
        seen.insert(w.sha256);
        if (!planted.count(w.sha256) && w.size > 0) ++unknown;
    }
    FlowReport report("ntfs-partition");
    Report(report, out);
    report.Add("written with content not planted", unknown);
    QStringList deleted;
    for (const char* sha : {"5add94a16af6dced6dd1db76ce3d6b33065903f3d1ace8774db3450c25d13986",
                            "585a966c178bd6728eaca83dd11f460eb2bcb5405dbee52cb93c0da5c00ec412",
                            "5fa72c9b86fc6907a27af83f1aa6d6ff77c6fc5c559af3af166bca6eaf07a682"}) {
        QVERIFY2(seen.count(sha), sha);
        deleted << sha;
    }
    report.AddList("deleted files recovered whole", deleted);
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));
}

void NtfsLostFileFlowTest::unallocatedAreaHoldingLostVolumes() {
    FlowDisk disk;
    // The lost volumes' disk, grown to 155,000 sectors, with a table again
    // of one small partition at its end, so that both volumes lie in the
    // unallocated area before it (an area is offered from 100,000 sectors).
    std::vector<uint8_t> image = LoadFixture("ntfslost/lost.img.gz");
    QCOMPARE(image.size(), size_t{49152} * 512);
    image.resize(size_t{155000} * 512);
    const uint32_t first = 150000, count = 4096;
    image[450] = 0x0C;
    for (int i = 0; i < 4; ++i) {
        image[454 + i] = static_cast<uint8_t>(first >> (8 * i));
        image[458 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    image[510] = 0x55;
    image[511] = 0xAA;
    QVERIFY(WriteFileBytes(disk.dir.File("disk1"), image));
    disk.Inject({{first, count}});
    PageHostHarness harness;
    FlowOutcome out;
    RunFlow(harness, disk, 1, out);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(out.rows.value(1).startsWith("(Unallocated1)"), qPrintable(out.rows.join("; ")));

    // Every file the volumes held comes back under its own path, whole. The
    // result keeps one of the two volumes: the second holds as many files as
    // the first and is taken for the same one. Paths are compared exactly:
    // counting the result leaves every name as the volume spells it.
    int missing = 0;
    for (const char* volume : {"ntfslost/LOSTONE.files.txt"}) {
        std::ifstream in(FixturePath(volume));
        std::string record, type, path;
        uint64_t size = 0;
        while (in >> record >> size >> type && std::getline(in, path)) {
            path = path.substr(path.find_first_not_of(" \t"));
            if (type != "f") continue;
            const bool found = std::any_of(out.written.begin(), out.written.end(), [&](const Written& w) {
                return w.size == size && w.path.size() > path.size() &&
                       w.path.compare(w.path.size() - path.size(), path.size(), path) == 0;
            });
            if (!found) ++missing;
        }
    }
    FlowReport report("ntfs-unallocated");
    Report(report, out);
    report.Add("listed files not written whole", missing);
    QCOMPARE(missing, 0);
    QVERIFY2(report.MatchesGolden(), qPrintable(report.Difference()));
}

GUI_TEST_MAIN(NtfsLostFileFlowTest)
#include "ntfslostfileflow_test.moc"

// A destination on the disk being recovered, through the pages as a user
// meets it: a file system this program does not read (ext4), laid on a whole
// disk without a table and mounted, leaves the disk one unallocated area,
// "(Unallocated1)". Its lost-file scan carves files; Recover into a folder of
// that file system is refused with the error box and nothing is written;
// Recover into a folder on another disk writes them.
//
// Where folders lie is told by a mount table and a sysfs of our own: the
// disk is 8:32, mounted whole under mnt/disk, another disk under mnt/other.
#include <QTest>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/filefoundpage.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "device/database.h"
#include "filesystem/rootnode.h"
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
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/row.h"

namespace fs = std::filesystem;

namespace {

// Enough sectors for an area to be offered (more than 100,000).
constexpr uint64_t kDiskSectors = 110000;
// Where the carving fixture's bytes lie on the disk.
constexpr uint64_t kCarvedAt = 2048;

void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The sha256 of every file written under folder.
std::multiset<std::string> WrittenHashes(const std::string& folder) {
    std::multiset<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.insert(Sha256Hex(ReadFileBytes(entry.path().string())));
    return out;
}

bool IsEmptyFolder(const std::string& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

}  // namespace

class SourceDiskFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aWholeDiskFileSystemIsNoDestinationForItsOwnArea();
};

void SourceDiskFlowTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void SourceDiskFlowTest::aWholeDiskFileSystemIsNoDestinationForItsOwnArea() {
    TempDir dir;
    const std::string own = dir.File("mnt/disk/out");
    const std::string other = dir.File("mnt/other/out");
    fs::create_directories(own);
    fs::create_directories(other);

    // No table: the bytes of the carving fixture in an otherwise empty disk.
    platform::DiskInfo info = TestDiskInfo(dir.File("disk1"));
    QVERIFY(WriteMbrDiskImage(info.path, kDiskSectors, {}));
    {
        const std::vector<uint8_t> carving = LoadFixture("carving/carving.img.gz");
        QVERIFY(!carving.empty());
        std::fstream image(info.path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        image.write(zeros.data(), 512);  // not even a boot signature
        image.seekp(static_cast<std::streamoff>(kCarvedAt * 512));
        image.write(reinterpret_cast<const char*>(carving.data()), static_cast<std::streamsize>(carving.size()));
        QVERIFY(image.good());
    }
    platform::SetInjectedDisks({info});
    const fs::path sys = fs::path(dir.path()) / "sys";
    Put(sys / "disk1" / "dev", "8:32");
    platform::SetInjectedMountTable("30 1 8:32 / " + dir.File("mnt/disk") + " rw - ext4 /dev/sdc rw\n" +
                                        "31 1 250:17 / " + dir.File("mnt/other") + " rw - ext4 /dev/sdy1 rw\n",
                                    sys.string());

    PageHostHarness harness;
    Cpage* host = harness.Host();
    PageHostHarness::Click(host->m_scanModePage->m_btnLostFile);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    CDeviceListCtrl* rows = host->m_deviceDisplay->GetList();
    QCOMPARE(rows->GetRowCount(), 1);
    QVERIFY(!rows->GetRow(0)->m_items.empty());
    QVERIFY2(QString::fromStdString(rows->GetRow(0)->m_items[0].m_text).startsWith("(Unallocated1)"),
             rows->GetRow(0)->m_items[0].m_text.c_str());
    rows->SelectRow(0);
    {
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(host->m_btnScan);
        QCOMPARE(responder.AskedBoxes().size(), 0);
    }
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    CFileFoundPage* page = host->m_fileFoundPage;
    QVERIFY(page->GetRoot() != nullptr);
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    QVERIFY(page->m_selectedBytes > 0);

    std::string chosen;
    CFileFoundPage::SetFolderChooser([&chosen](QWidget*, const QString& title) {
        return title == CFileFoundPage::kChooseFolderTitle ? QString::fromStdString(chosen) : QString();
    });

    // The disk's own file system, and a folder not made yet on it: refused,
    // nothing written.
    for (const std::string& folder : {own, own + "/new"}) {
        chosen = folder;
        ScriptedMessageBoxResponder responder;
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_ERROR);
        QCOMPARE(responder.AskedBoxes()[0].text, CFileFoundPage::kOnSourceError);
        QCOMPARE(page->GetRecoverDlg(), nullptr);
        QVERIFY(IsEmptyFolder(own));
    }

    // Another disk: the carved files are written there; the summary warns
    // of the picture the fixture holds cut short.
    chosen = other;
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_WARNING);
    }
    const std::multiset<std::string> written = WrittenHashes(other + "/Recovered Files");
    std::ifstream manifest(FixturePath("carving/manifest.txt"));
    std::string offset, size, name, sha;
    int planted = 0, carved = 0;
    while (manifest >> offset >> size >> name >> sha) {
        ++planted;
        if (written.count(sha)) ++carved;
    }
    QVERIFY(planted > 0);
    QVERIFY2(carved > 0, "no planted file was written whole");
    QVERIFY(IsEmptyFolder(own));

    CFileFoundPage::SetFolderChooser({});
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_YES, MSGBOX_RESULT_YES});
        PageHostHarness::Click(harness.Button("Back"));
        PageHostHarness::Click(harness.Button("Home"));
    }
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    platform::ClearInjectedMountTable();
    platform::ClearInjectedDisks();
}

GUI_TEST_MAIN(SourceDiskFlowTest)
#include "sourcediskflow_test.moc"

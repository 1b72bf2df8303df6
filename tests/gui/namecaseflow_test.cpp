// The result page over a FAT volume whose names spell their extensions in
// every case (fat/extcase): the Type view files them into the groups of the
// upper-cased extensions, a search finds a name in any case, and neither
// of them nor the thumbnails change a name; the lists show each name as the
// volume spells it and Recover writes exactly those names.
#include <QImage>

#include <filesystem>
#include <map>
#include <string>

#include "app/filefoundpage.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rootnode.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/listrows.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/statewait.h"
#include "support/imagefiledisk.h"
#include "support/memorydevice.h"
#include "support/sha256.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "tools/fileselectctrl/fileselectctrl.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/treectrlplus.h"
#include "tools/tab/tabctrlplus.h"

namespace fs = std::filesystem;

namespace {

// Every file of the result by its path below the volume, as the tree holds it.
std::map<std::string, CNode*> FilesByPath(CNode* root) {
    std::map<std::string, CNode*> out;
    WalkPreOrder(root, [&](CNode* node) {
        const iProfile* p = node->GetProfile();
        if (!p || p->IsFolder()) return true;
        std::string path;
        for (const CNode* n = node; n && n != root; n = n->GetParent())
            path = "/" + std::string(n->GetProfile()->GetName()) + path;
        out[path] = node;
        return true;
    });
    return out;
}

QStringList Names(const CFileNodeList* list) {
    QStringList names;
    for (unsigned i = 0; i < list->GetItemCount(); ++i) names << list->GetNodeAt(i)->GetProfile()->GetName();
    names.sort();
    return names;
}

}  // namespace

class NameCaseFlowTest : public QObject {
    Q_OBJECT

private slots:
    void namesKeepTheirCaseFromTheResultToTheRecoveredFiles();
};

void NameCaseFlowTest::namesKeepTheirCaseFromTheResultToTheRecoveredFiles() {
    FatFixtureResult fat("extcase");
    const std::map<std::string, CNode*> files = FilesByPath(fat.Root());
    QStringList planted;
    for (const auto& p : fat.Hashes()) planted << QString::fromStdString("/" + p.path);
    QStringList inTree;
    for (const auto& [path, node] : files) inTree << QString::fromStdString(path);
    planted.sort();
    QCOMPARE(inTree, planted);

    PageHostHarness harness;
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = fat.Device();
    db->m_scanMode = SCAN_MODE_LOST_FILE;
    CFileFoundPage* page = harness.Host()->m_fileFoundPage;
    page->SetRootNode(fat.Release());
    page->OnDataReady();
    harness.Host()->SwitchToPage(PAGE_FILE_FOUND);

    // The Type view: the groups of the upper-cased extensions, as ever.
    std::map<std::string, int> groups;
    for (const CNode* g : db->m_extensionGroups) groups[g->GetProfile()->GetName()] = g->GetProfile()->GetChildCount();
    const std::map<std::string, int> expected = {{".JPG", 3}, {".GZ", 2}, {".PDF", 1}, {".TXT", 1}, {".NULL", 1}};
    QCOMPARE(groups, expected);
    QVERIFY(page->GetTypeView()->GetTreePane()->GetTypeRoot() != nullptr);

    // The lists show the names as spelt; the Path list as thumbnails makes a
    // picture of each JPEG, whatever the case of its extension.
    CFileNodeList* list = page->GetPathView()->GetListPane();
    QCOMPARE(Names(list), (QStringList{"Holiday.Jpg", "PIC.JPG", "changelog.gz", "docs", "photo.jpg"}));
    list->ShowThumbnailView();
    for (const char* name : {"photo.jpg", "Holiday.Jpg", "PIC.JPG"}) {
        const int row = RowNamed(list, name);
        QVERIFY2(row >= 0, name);
        QImage picture;
        QTRY_VERIFY2_WITH_TIMEOUT(list->HasThumbnail(static_cast<unsigned>(row), &picture), name, kStateWaitMs);
        QVERIFY2(!picture.isNull(), name);
    }
    list->ShowListView();
    OpenRow(list, RowNamed(list, "docs"));
    QCOMPARE(Names(list), (QStringList{"README", "Report.PDF", "archive.TaR.gZ", "notes.Txt"}));

    // A search finds a name whatever the case of its letters, and changes none.
    page->SearchFiles("Jpg");
    QCOMPARE(page->GetSearchView()->GetTreePane()->GetMatchCount(), 3);
    page->SearchFiles("gz");
    QCOMPARE(page->GetSearchView()->GetTreePane()->GetMatchCount(), 2);

    for (const auto& [path, node] : files)
        QCOMPARE(QString::fromStdString(path).section('/', -1), QString(node->GetProfile()->GetName()));

    // Everything ticked and recovered: the paths and contents the volume holds.
    page->GetTabs()->SelectTab(0);
    page->OnResultTabChanged();
    CFileTreeCtrl* tree = page->GetPathView()->GetTreePane();
    tree->OnItemCheckClicked(tree->GetTreeCtrl()->model()->index(0, 0));
    TempDir dir;
    // Read from a disk of its own, as a scanned volume is: the folder is off it.
    ImageFileDisk disk(fat.Device()->Bytes());
    db->m_currentDevice = disk.Device();
    CFileFoundPage::SetFolderChooser([&dir](QWidget*, const QString&) { return QString::fromStdString(dir.path()); });
    {
        ScriptedMessageBoxResponder responder({MSGBOX_RESULT_OK});
        PageHostHarness::Click(harness.Button("Recover"));
        QCOMPARE(responder.AskedBoxes().size(), 1);
        QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_INFO);
    }
    CFileFoundPage::SetFolderChooser({});
    std::map<std::string, std::string> written;
    const fs::path output = fs::path(dir.path()) / "Recovered Files";
    for (const auto& entry : fs::recursive_directory_iterator(output))
        if (entry.is_regular_file())
            written["/" + fs::relative(entry.path(), output).string()] = Sha256Hex(ReadFileBytes(entry.path().string()));
    std::map<std::string, std::string> wanted;
    for (const auto& p : fat.Hashes()) wanted["/" + p.path] = p.sha256;
    QCOMPARE(written, wanted);
    db->m_currentDevice = nullptr;
}

GUI_TEST_MAIN(NameCaseFlowTest)
#include "namecaseflow_test.moc"

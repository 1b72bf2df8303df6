// The file list pane: what each fill shows, navigation over files, folders
// and a null entry, the two views and the selection they share, the wide
// last column, Clear, ticks before any result, opened entries, and the
// lock a fill takes (and a fill of a file does not).
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <future>
#include <set>
#include <thread>

#include "device/database.h"
#include "filesystem/profile.h"
#include "gui/support/browserharness.h"
#include "gui/support/fakeprofile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/shownpageoverride.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"
#include "tools/fileselectctrl/listlplus.h"

namespace {

// A pane whose entries a test may set as they are, a null one included.
class TestList : public CFileNodeList {
public:
    using CFileNodeList::CFileNodeList;
    void SetEntries(std::vector<CNode*> entries) { Fill(entries); }
};

struct Pane {
    Pane() {
        window.resize(700, 300);
        list = new TestList(&window);
        list->setGeometry(window.rect());
        list->SetImageList(CListlPlus::kCheckBitmap);
        tester = std::make_unique<QAbstractItemModelTester>(list->GetReportView()->GetModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Pane() { list->Clear(); }
    [[nodiscard]] QStringList Names() const {
        QStringList names;
        for (unsigned i = 0; i < list->GetItemCount(); ++i) {
            const char* name = list->GetNodeAt(i)->GetProfile()->GetName();
            names << QString::fromUtf8(name ? name : "");
        }
        return names;
    }
    [[nodiscard]] std::set<int> Positions() const {
        std::set<int> positions;
        for (unsigned i = 0; i < list->GetItemCount(); ++i) {
            positions.insert(list->GetNodeAt(i)->GetProfile()->GetListPosition());
        }
        return positions;
    }

    ShownPageOverride page{PAGE_FILE_FOUND};
    QWidget window;
    TestList* list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// The child of a synthetic folder that carries a number (a page's list
// position or ordinal, a category's code).
CNode* ChildBy(CNode* parent, int (iProfile::*field)() const, int value) {
    for (CNode* child = parent->GetFirstChild(); child; child = child->GetNextSibling()) {
        if ((child->GetProfile()->*field)() == value) return child;
    }
    return nullptr;
}

std::set<int> Range(int first, int last) {
    std::set<int> range;
    for (int i = first; i <= last; ++i) range.insert(i);
    return range;
}

}  // namespace

class FileNodeListTest : public QObject {
    Q_OBJECT

private slots:
    void folderFill();
    void fileFillTakesNoLock();
    void fillWaitsForTheLock();
    void searchPageFill_data();
    void searchPageFill();
    void groupFill_data();
    void groupFill();
    void navigation_data();
    void navigation();
    void navigationOutsideTheList();
    void viewsKeepTheSelectedEntry();
    void lastColumnTakesTheWidth();
    void clearDropsEntriesAndRoot();
    void tickWithoutARootDoesNothing();
    void openedEntriesArePassedOn();
};

void FileNodeListTest::folderFill() {
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "c.txt");
    tree.File(folder, "a.txt");
    tree.Folder(folder, "B");
    CNode* empty = tree.Folder(tree.Root(), "Empty");
    p.list->ShowFolderWithRoot(tree.Root(), folder);
    QCOMPARE(p.Names(), QStringList({"a.txt", "B", "c.txt"}));
    QCOMPARE(p.list->GetRoot(), tree.Root());
    QCOMPARE(p.list->GetReportView()->SelectedRow(), 0);
    p.list->ShowFolder(empty);
    QCOMPARE(p.list->GetItemCount(), 0u);
    p.list->Clear();
}

void FileNodeListTest::fileFillTakesNoLock() {
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    CNode* file = tree.File(folder, "x.txt");
    p.list->ShowFolder(folder);
    std::mutex* lock = p.list->GetReportView()->GetModel()->GetLock();
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard guard(*lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The pane's lock is held elsewhere: a fill that took it would wait.
    std::future<void> fill = std::async(std::launch::async, [&] { p.list->ShowFolder(file); });
    const bool returned = fill.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    holder.join();
    fill.wait();
    QVERIFY(returned);
    QCOMPARE(p.Names(), QStringList({"x.txt"}));
    p.list->Clear();
}

void FileNodeListTest::fillWaitsForTheLock() {
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "x.txt");
    std::mutex* lock = p.list->GetReportView()->GetModel()->GetLock();
    std::atomic<bool> released{false};
    std::promise<void> held;
    std::thread holder([&] {
        std::lock_guard guard(*lock);
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
    });
    held.get_future().wait();
    p.list->ShowFolder(folder);
    QVERIFY(released);
    holder.join();
    QCOMPARE(p.list->GetItemCount(), 1u);
    p.list->Clear();
}

void FileNodeListTest::searchPageFill_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("page 1") << 1 << 0 << 399;
    QTest::newRow("page 2") << 2 << 400 << 799;
    QTest::newRow("page 3, the rest") << 3 << 800 << 899;
}

void FileNodeListTest::searchPageFill() {
    QFETCH(int, page);
    QFETCH(int, first);
    QFETCH(int, last);
    Pane p;
    ResultTreeBuilder tree("Root");
    for (int folder = 0; folder < 3; ++folder) {
        CNode* node = tree.Folder(tree.Root(), ("F" + std::to_string(folder)).c_str());
        for (int i = 0; i < 300; ++i) tree.File(node, ("IMG_" + std::to_string(folder * 300 + i) + ".jpg").c_str());
        tree.File(node, ("notes" + std::to_string(folder) + ".txt").c_str());
    }
    tree.ComputeTotals();
    CFileTreeCtrl search;
    search.ShowSearchResult(tree.Root(), "IMG");
    QCOMPARE(search.GetMatchCount(), 900);
    CNode* pageNode = ChildBy(search.GetSearchRoot(), &iProfile::GetListPosition, page);
    QVERIFY(pageNode);
    p.list->SetRoot(tree.Root(), pageNode);
    QCOMPARE(p.list->GetPageNumber(), page);
    QCOMPARE(p.Positions(), Range(first, last));
    QCOMPARE(p.list->GetItemCount(), unsigned(last - first + 1));
    // Any other node fills nothing.
    p.list->SetRoot(tree.Root(), tree.Root()->GetFirstChild());
    QCOMPARE(p.list->GetItemCount(), unsigned(last - first + 1));
    p.list->Clear();
}

void FileNodeListTest::groupFill_data() {
    QTest::addColumn<int>("node");  // 0: the group, c > 0: its page c, -1: flag 1 on a category
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstOrdinal");
    QTest::addColumn<int>("lastOrdinal");
    QTest::newRow("a whole group (c = 0)") << 0 << 1000 << 1 << 1000;
    QTest::newRow("page 1 (c = 1)") << 1 << 400 << 1 << 400;
    QTest::newRow("page 2 (c = 2)") << 2 << 400 << 401 << 800;
    QTest::newRow("the last page") << 3 << 200 << 801 << 1000;
}

void FileNodeListTest::groupFill() {
    QFETCH(int, node);
    QFETCH(int, count);
    QFETCH(int, firstOrdinal);
    QFETCH(int, lastOrdinal);
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* a = tree.Folder(tree.Root(), "A");
    CNode* b = tree.Folder(tree.Root(), "B");
    for (int i = 0; i < 1000; ++i) tree.File(i % 2 ? a : b, ("p" + std::to_string(i) + ".jpg").c_str());
    for (int i = 0; i < 5; ++i) tree.File(a, ("d" + std::to_string(i) + ".png").c_str());
    tree.ComputeTotals();
    CNode* group = a->GetFirstChild()->GetProfile()->GetGroupNode();
    CFileTreeCtrl type;
    type.ShowTypeTree(tree.Root());
    CNode* shown = group;
    for (CNode* page = group->GetFirstChild(); node > 0 && page; page = page->GetNextSibling()) {
        if (page->GetProfile()->GetOrdinal() == node) shown = page;
    }
    p.list->SetRootAndShow(tree.Root(), shown, 0);
    QCOMPARE(p.list->GetItemCount(), unsigned(count));
    std::set<int> ordinals;
    for (unsigned i = 0; i < p.list->GetItemCount(); ++i) {
        const iProfile* profile = p.list->GetNodeAt(i)->GetProfile();
        QCOMPARE(profile->GetGroup(), group->GetProfile()->GetGroup());
        ordinals.insert(profile->GetOrdinal());
    }
    QCOMPARE(ordinals, Range(firstOrdinal, lastOrdinal));
    // Flag 1: the node's own children (a category's groups).
    CNode* picture = ChildBy(type.GetTypeRoot(), &iProfile::GetOrdinal, GROUP_FOLDER_PICTURE);
    p.list->SetRootAndShow(tree.Root(), picture, 1);
    QCOMPARE(p.list->GetItemCount(), 2u);
    p.list->Clear();
}

void FileNodeListTest::navigation_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("result");  // index of the node returned, -1 null
    QTest::addColumn<int>("current");  // the current index after, from 7
    // Entries: F0, D1, F2, null, F4.
    QTest::newRow("next skips a folder") << "next" << 0 << 2 << 2;
    QTest::newRow("next stops at the null entry") << "next" << 2 << -1 << 7;
    QTest::newRow("next from the last index") << "next" << 4 << -1 << 7;
    QTest::newRow("previous skips a folder") << "previous" << 2 << 0 << 0;
    QTest::newRow("previous stops at the null entry") << "previous" << 4 << -1 << 7;
    QTest::newRow("previous from 0") << "previous" << 0 << -1 << 7;
    QTest::newRow("has next after a folder") << "hasNext" << 0 << 1 << 7;
    QTest::newRow("has next before the null entry") << "hasNext" << 2 << 0 << 7;
    QTest::newRow("has next at the end") << "hasNext" << 4 << 0 << 7;
    QTest::newRow("has previous over a folder") << "hasPrevious" << 2 << 1 << 7;
    QTest::newRow("has previous after the null entry") << "hasPrevious" << 4 << 0 << 7;
    QTest::newRow("has previous at 0") << "hasPrevious" << 0 << 0 << 7;
}

void FileNodeListTest::navigation() {
    QFETCH(QString, call);
    QFETCH(int, index);
    QFETCH(int, result);
    QFETCH(int, current);
    Pane p;
    FakeEntries entries;
    // No name field: the name sort after the fill leaves them as they are.
    auto entry = [&](uint16_t attributes) { return entries.Add(&(new FakeProfile("e", 0))->Attributes(attributes)); };
    const std::vector<CNode*> nodes = {entry(0x20), entry(FILE_ATTRIBUTE_FOLDER), entry(0x20), nullptr, entry(0x20)};
    p.list->SetEntries(nodes);
    QCOMPARE(p.list->GetItemCount(), 5u);
    QCOMPARE(p.list->CountFiles(), 3);
    QCOMPARE(p.list->GetNodeAt(5), nullptr);
    // Put the current index at 7, where no call over these entries leaves it.
    p.list->SetEntries(std::vector<CNode*>(8, entry(0x20)));
    p.list->GetNextFile(6);
    QCOMPARE(p.list->GetCurrentIndex(), 7);
    p.list->SetEntries(nodes);
    if (call == "next" || call == "previous") {
        CNode* node = call == "next" ? p.list->GetNextFile(index) : p.list->GetPreviousFile(index);
        QCOMPARE(node, result < 0 ? nullptr : nodes[static_cast<size_t>(result)]);
    } else {
        const bool has = call == "hasNext" ? p.list->HasNextFile(index) : p.list->HasPreviousFile(index);
        QCOMPARE(has, result == 1);
    }
    QCOMPARE(p.list->GetCurrentIndex(), current);
    p.list->Clear();
}

void FileNodeListTest::navigationOutsideTheList() {
    Pane p;
    FakeEntries entries;
    p.list->SetEntries({entries.Add(new FakeProfile("a", 0)), entries.Add(new FakeProfile("b", 0))});
    UiAssertRecorder asserts;
    QCOMPARE(p.list->GetNextFile(2), nullptr);
    QCOMPARE(p.list->GetPreviousFile(-1), nullptr);
    QVERIFY(!p.list->HasNextFile(5));
    QVERIFY(!p.list->HasPreviousFile(2));
    QCOMPARE(asserts.Count(), 4);
    // Followed only by folders: no next file.
    p.list->SetEntries({entries.Add(new FakeProfile("f", 0)),
                        entries.Add(&(new FakeProfile("d", 0))->Attributes(FILE_ATTRIBUTE_FOLDER))});
    QCOMPARE(p.list->GetNextFile(0), nullptr);
    QVERIFY(!p.list->HasNextFile(0));
    p.list->Clear();
}

void FileNodeListTest::viewsKeepTheSelectedEntry() {
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "a.jpg");
    CNode* b = tree.File(folder, "b.jpg");
    tree.File(folder, "c.jpg");
    p.list->ShowFolderWithRoot(tree.Root(), folder);
    QVERIFY(p.list->GetReportView()->SelectNode(b));
    p.list->ShowThumbnailView();
    QCOMPARE(p.list->GetActiveViewNumber(), CFileNodeList::kThumbnailView);
    QCOMPARE(p.list->GetActiveView(), static_cast<QAbstractItemView*>(p.list->GetThumbnailView()));
    QVERIFY(p.list->GetReportView()->isHidden());
    QVERIFY(p.list->GetThumbnailView()->isVisible());
    QCOMPARE(p.list->GetNodeAt(unsigned(p.list->GetThumbnailView()->GetSelectedIndex())), b);
    p.list->GetThumbnailView()->SelectNode(p.list->GetNodeAt(2));
    p.list->ShowListView();
    QCOMPARE(p.list->GetActiveViewNumber(), CFileNodeList::kReportView);
    QVERIFY(p.list->GetThumbnailView()->isHidden());
    QCOMPARE(p.list->GetReportView()->SelectedRow(), 2);
    p.list->Clear();
}

void FileNodeListTest::lastColumnTakesTheWidth() {
    CFileNodeList list;
    list.resize(600, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    CListlPlus* report = list.GetReportView();
    QCOMPARE(report->columnWidth(CFileNodeListModel::COLUMN_MODIFIED), 120);
    list.resize(900, 300);
    QCOMPARE(report->columnWidth(CFileNodeListModel::COLUMN_MODIFIED), 380);
    // At 640 or less the columns keep their widths.
    list.resize(640, 300);
    QCOMPARE(report->columnWidth(CFileNodeListModel::COLUMN_MODIFIED), 380);
    QCOMPARE(report->width(), 640);
    QCOMPARE(report->columnWidth(CFileNodeListModel::COLUMN_NAME), 180);
}

void FileNodeListTest::clearDropsEntriesAndRoot() {
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "a.jpg");
    p.list->ShowFolderWithRoot(tree.Root(), folder);
    CDataBase* db = CDataBase::GetInstance();
    db->m_listStyle = LIST_STYLE_THUMBNAILS;
    p.list->Clear();
    QCOMPARE(p.list->GetItemCount(), 0u);
    QCOMPARE(p.list->GetRoot(), nullptr);
    QCOMPARE(p.list->GetReportView()->GetModel()->rowCount(), 0);
    QCOMPARE(p.list->GetActiveViewNumber(), CFileNodeList::kThumbnailView);
    db->m_listStyle = LIST_STYLE_DETAILS;
    p.list->Clear();
    QCOMPARE(p.list->GetActiveViewNumber(), CFileNodeList::kReportView);
}

void FileNodeListTest::tickWithoutARootDoesNothing() {
    Pane p;
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    CNode* file = tree.File(folder, "a.jpg");
    p.list->ShowFolder(folder);
    QSignalSpy changed(p.list, &CFileNodeList::checkStateChanged);
    p.list->OnItemCheckClicked(file);
    p.list->CheckAllItems(CHECK_ALL);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(file->GetProfile()->GetCheckState(), CHECK_NONE);
    // A click on its box in the view goes the same way.
    const QPoint box = p.list->GetReportView()->GetRowGlyphs(0).checkBox.center();
    QTest::mouseClick(p.list->GetReportView()->viewport(), Qt::LeftButton, {}, box);
    QCOMPARE(file->GetProfile()->GetCheckState(), CHECK_NONE);
    p.list->Clear();
}

void FileNodeListTest::openedEntriesArePassedOn() {
    Pane p;
    NotifyRecorder page;
    p.list->SetNotifyWnd(&page);
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "a.jpg");
    p.list->ShowFolderWithRoot(tree.Root(), folder);
    QSignalSpy opened(p.list, &CFileNodeList::openItem);
    CListlPlus* report = p.list->GetReportView();
    DoubleClick(report->viewport(), report->CellRect(0, CFileNodeListModel::COLUMN_SIZE).center());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(page.m_openItem, 1);
    // A second notify window replaces the first.
    NotifyRecorder other;
    p.list->SetNotifyWnd(&other);
    DoubleClick(report->viewport(), report->CellRect(0, CFileNodeListModel::COLUMN_SIZE).center());
    QCOMPARE(page.m_openItem, 1);
    QCOMPARE(other.m_openItem, 1);
    p.list->Clear();
}

GUI_TEST_MAIN(FileNodeListTest)
#include "filenodelist_test.moc"

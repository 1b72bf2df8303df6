// The shared icon list: lookups by name and extension, the type names, and
// the icon of a result-tree node. Offscreen there is no icon theme, so every
// lookup ends in the program's own icons.
#include "device/database.h"
#include "filesystem/profile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/nodeicon.h"
#include "tools/uiapi/shellfileinfo.h"

namespace {

// Puts the result view back however a test leaves it.
class ViewGuard {
public:
    ViewGuard() : m_saved(CDataBase::GetInstance()->m_resultView) {}
    ~ViewGuard() { CDataBase::GetInstance()->m_resultView = m_saved; }

private:
    ResultView m_saved;
};

}  // namespace

class IconRegistryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void extensionCaseDoesNotMatter();
    void folderDiffersFromFile();
    void unknownExtensionGetsTheFileIcon();
    void kindsOfFilesGetTheirOwnIcons();
    void noIconIsNull();
    void recycleBinHasItsOwnIcon();
    void typeViewGroupGetsItsExtensionsIcon();
    void typeNames_data();
    void typeNames();
    void badIndexGivesTheFileIcon();
    void treeIconsAreAddedOnce();
    void nodeIcons_data();
    void nodeIcons();
    void nodeWithoutNameGetsARegistryIcon();
    void searchViewShowsEveryNodeAsOther();

private:
    CUseShGetFileInfo m_shell;
};

void IconRegistryTest::initTestCase() {
    LoadResultTreeIcons();
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
}

void IconRegistryTest::extensionCaseDoesNotMatter() {
    QCOMPARE(m_shell.GetIconIndex("photo.jpg", 0), m_shell.GetIconIndex("IMG_0001.JPG", 0));
    QCOMPARE(m_shell.GetIconIndex("a.Docx", 0), m_shell.GetIconIndex("b.docx", 0));
}

void IconRegistryTest::folderDiffersFromFile() {
    QVERIFY(m_shell.GetIconIndex("Photos", 1) != m_shell.GetIconIndex("Photos", 0));
    QCOMPARE(m_shell.GetIconIndex("Photos", 1), m_shell.GetIconIndex("holiday.jpg", 1));
    QCOMPARE(m_shell.GetIconIndex("Photos", 1), int(CIconRegistry::kFolderIcon));
}

void IconRegistryTest::unknownExtensionGetsTheFileIcon() {
    QCOMPARE(m_shell.GetIconIndex("data.zzqq", 0), int(CIconRegistry::kFileIcon));
    QCOMPARE(m_shell.GetIconIndex("README", 0), int(CIconRegistry::kFileIcon));
    QCOMPARE(m_shell.GetIconIndex("", 0), int(CIconRegistry::kFileIcon));
    QCOMPARE(m_shell.GetIconIndex("trailing.", 0), int(CIconRegistry::kFileIcon));
}

void IconRegistryTest::kindsOfFilesGetTheirOwnIcons() {
    const int picture = m_shell.GetIconIndex("a.jpg", 0);
    QCOMPARE(m_shell.GetIconIndex("b.png", 0), picture);
    const int others[] = {m_shell.GetIconIndex("a.zip", 0), m_shell.GetIconIndex("a.mp4", 0),
                          m_shell.GetIconIndex("a.pdf", 0), m_shell.GetIconIndex("a.eml", 0)};
    for (int other : others) {
        QVERIFY(other != picture);
        QVERIFY(other != CIconRegistry::kFileIcon);
    }
    // A picture type the program's own lists do not name still looks like one.
    QCOMPARE(m_shell.GetIconIndex("a.webp", 0), picture);
}

void IconRegistryTest::noIconIsNull() {
    CIconRegistry& icons = *m_shell.GetSystemImageList(1);
    QCOMPARE(&icons, m_shell.GetSystemImageList(0));
    for (const char* name : {"a.jpg", "a.zzqq", "a.mkv", "x", "a.7z", "a.pst", "a.txt"}) {
        m_shell.GetIconIndex(name, 0);
    }
    for (int i = 0; i < icons.Count(); ++i) {
        QVERIFY2(!icons.Icon(i).isNull(), qPrintable(QString::number(i)));
        QVERIFY(!icons.Icon(i).pixmap(16).isNull());
    }
}

void IconRegistryTest::recycleBinHasItsOwnIcon() {
    const CDataBase* db = CDataBase::GetInstance();
    QCOMPARE(m_shell.GetIconIndex("Recycle Bin", 1), db->m_recycleBinIcon);
    QVERIFY(m_shell.GetIconIndex("recycle bin", 1) != db->m_recycleBinIcon);
}

void IconRegistryTest::typeViewGroupGetsItsExtensionsIcon() {
    ViewGuard guard;
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_TYPE;
    QCOMPARE(m_shell.GetIconIndex(".JPG", 1), m_shell.GetIconIndex("a.jpg", 0));
    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
    QCOMPARE(m_shell.GetIconIndex(".JPG", 1), int(CIconRegistry::kFolderIcon));
}

void IconRegistryTest::typeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::newRow("unknown extension") << "data.zzqq" << "ZZQQ File";
    QTest::newRow("no extension") << "README" << "File";
    QTest::newRow("trailing dot") << "name." << "File";
}

void IconRegistryTest::typeNames() {
    QFETCH(QString, name);
    QFETCH(QString, type);
    QCOMPARE(m_shell.GetTypeName(name), type);
}

void IconRegistryTest::badIndexGivesTheFileIcon() {
    UiAssertRecorder checks;
    CIconRegistry& icons = CIconRegistry::Instance();
    const QIcon file = icons.Icon(CIconRegistry::kFileIcon);
    QCOMPARE(icons.Icon(-1).cacheKey(), file.cacheKey());
    QCOMPARE(icons.Icon(icons.Count()).cacheKey(), file.cacheKey());
    QCOMPARE(checks.Count(), 2);
    // A known type is described, whatever the words are.
    QVERIFY(!m_shell.GetTypeName("x.jpg").isEmpty());
    QVERIFY(m_shell.GetTypeName("x.jpg") != QString("JPG File"));
}

void IconRegistryTest::treeIconsAreAddedOnce() {
    const CDataBase* db = CDataBase::GetInstance();
    const int count = CIconRegistry::Instance().Count();
    const int picture = db->m_pictureIcon;
    LoadResultTreeIcons();
    QCOMPARE(CIconRegistry::Instance().Count(), count);
    QCOMPARE(db->m_pictureIcon, picture);
    const QList<int> eight = {db->m_recycleBinIcon, db->m_otherIcon,    db->m_pictureIcon, db->m_videoIcon,
                              db->m_rootIcon,       db->m_documentIcon, db->m_mailIcon,    db->m_archiveIcon};
    for (int i = 0; i < eight.size(); ++i) {
        QVERIFY(eight[i] > CIconRegistry::kFolderIcon);
        for (int j = i + 1; j < eight.size(); ++j) QVERIFY(eight[i] != eight[j]);
    }
}

void IconRegistryTest::nodeIcons_data() {
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("field");
    QTest::newRow("Picture") << int(GROUP_FOLDER_PICTURE) << "picture";
    QTest::newRow("Archive") << int(GROUP_FOLDER_ARCHIVE) << "archive";
    QTest::newRow("Multimedia") << int(GROUP_FOLDER_MULTIMEDIA) << "video";
    QTest::newRow("Office") << int(GROUP_FOLDER_OFFICE) << "document";
    QTest::newRow("Email") << int(GROUP_FOLDER_EMAIL) << "mail";
    QTest::newRow("Other Files") << int(GROUP_FOLDER_OTHER) << "other";
    QTest::newRow("All files: an ordinary folder") << int(GROUP_FOLDER_ALL) << "folder";
    QTest::newRow("a page: an ordinary folder") << int(GROUP_FOLDER_PAGE) << "folder";
}

void IconRegistryTest::nodeIcons() {
    QFETCH(int, ordinal);
    QFETCH(QString, field);
    const CDataBase* db = CDataBase::GetInstance();
    const QHash<QString, int> expected = {
        {"picture", db->m_pictureIcon}, {"archive", db->m_archiveIcon}, {"video", db->m_videoIcon},
        {"document", db->m_documentIcon}, {"mail", db->m_mailIcon}, {"other", db->m_otherIcon},
        {"folder", CIconRegistry::kFolderIcon}};
    ResultTreeBuilder tree;
    CNode* group = tree.GroupFolder(tree.Root(), "Group", ordinal);
    QCOMPARE(GetNodeIconIndex(group), expected.value(field));
}

void IconRegistryTest::nodeWithoutNameGetsARegistryIcon() {
    ResultTreeBuilder tree;
    CNode* bare = tree.Bare(tree.Root(), false);
    CNode* unnamed = tree.Bare(tree.Root(), true);
    for (CNode* node : {bare, unnamed}) {
        const int index = GetNodeIconIndex(node);
        QCOMPARE(index, int(CIconRegistry::kFileIcon));
        QVERIFY(!CIconRegistry::Instance().Icon(index).isNull());
    }
    UiAssertRecorder checks;
    QCOMPARE(GetNodeIconIndex(nullptr), int(CIconRegistry::kFileIcon));
    QCOMPARE(checks.Count(), 1);
}

void IconRegistryTest::searchViewShowsEveryNodeAsOther() {
    ViewGuard guard;
    const CDataBase* db = CDataBase::GetInstance();
    ResultTreeBuilder tree;
    CNode* docs = tree.Folder(tree.Root(), "Docs");
    CNode* photo = tree.File(docs, "photo.jpg", 1000, PROFILE_STATUS_DELETED);
    CNode* other = tree.GroupFolder(tree.Root(), "Other Files", GROUP_FOLDER_OTHER);
    CNode* inOther = tree.File(other, "notes.jpg", 10);

    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_PATH;
    QCOMPARE(GetNodeIconIndex(docs), int(CIconRegistry::kFolderIcon));
    QCOMPARE(GetNodeIconIndex(photo), m_shell.GetIconIndex("x.jpg", 0));
    QCOMPARE(GetNodeIconIndex(inOther), db->m_otherIcon);  // whatever its name says

    CDataBase::GetInstance()->m_resultView = RESULT_VIEW_SEARCH;
    QCOMPARE(GetNodeIconIndex(docs), db->m_otherIcon);
    QCOMPARE(GetNodeIconIndex(photo), db->m_otherIcon);
    // The category folders keep their own icons in every view.
    QCOMPARE(GetNodeIconIndex(other), db->m_otherIcon);
    CNode* pictures = tree.GroupFolder(tree.Root(), "Picture", GROUP_FOLDER_PICTURE);
    QCOMPARE(GetNodeIconIndex(pictures), db->m_pictureIcon);
}

GUI_TEST_MAIN(IconRegistryTest)
#include "iconregistry_test.moc"

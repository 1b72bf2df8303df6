// The thumbnail view: where a cell's parts sit, what a cell shows for each
// kind of entry, how it paints (frame, box, picture and shadow, marks,
// category pictures, icons), clicks on the box and elsewhere, the labels,
// and which cells it asks pictures for.
#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <string>

#include "device/database.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfolist.h"
#include "filesystem/rawtreebuilder.h"
#include "filesystem/rootnode.h"
#include "recovery/filedatawriter.h"
#include "gui/support/fakeprofile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/shownpageoverride.h"
#include "gui/support/statewait.h"
#include "gui/support/thumbnailfakes.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/thumbnailsctrl.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/nodeicon.h"
#include "tools/uiapi/resourceimages.h"

Q_DECLARE_METATYPE(ThumbnailContent)

namespace {

const QColor kWhite(255, 255, 255);

// A pane showing its thumbnails in a window of the given size.
struct Shown {
    explicit Shown(QSize size = QSize(700, 420)) {
        window.resize(size);
        pane = new CFileNodeList(&window);
        pane->setGeometry(window.rect());
        pane->SetThumbnailExtractor(disk.Extractor());
        tester = std::make_unique<QAbstractItemModelTester>(pane->GetReportView()->GetModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        pane->ShowThumbnailView();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    ~Shown() { pane->Clear(); }
    [[nodiscard]] CThumbnailsCtrl* View() const { return pane->GetThumbnailView(); }
    [[nodiscard]] QRect Cell(int row) const {
        return View()->visualRect(View()->model()->index(row, View()->modelColumn()));
    }
    [[nodiscard]] QRect Area(int row) const { return GetThumbnailCellRects(Cell(row)).area; }
    [[nodiscard]] int Row(CNode* node) const {
        for (unsigned i = 0; i < pane->GetItemCount(); ++i) {
            if (pane->GetNodeAt(i) == node) return static_cast<int>(i);
        }
        return -1;
    }

    ScriptedExtractor disk;  // outlives the pane
    ShownPageOverride page{PAGE_FILE_FOUND};
    QWidget window;
    CFileNodeList* pane;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// The first pixel where two images differ; (-1, -1) for none.
QPoint FirstDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (a.pixelColor(x, y) != b.pixelColor(x, y)) return {x, y};
        }
    }
    return {-1, -1};
}

// Image n of the 16-pixel check-box strip.
QImage CheckImage(int n) {
    return CResourceImages::Image(CThumbnailsCtrl::kCheckBitmap).copy(n * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
}

// An opaque pixel of the deleted mark that is not its transparent white.
QPoint MarkPixel(QColor* colour) {
    const QImage mark = CResourceImages::Image(CThumbnailsCtrl::kDeletedMarkBitmap).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < mark.height(); ++y) {
        for (int x = 0; x < mark.width(); ++x) {
            const QColor c = mark.pixelColor(x, y);
            if (c.alpha() == 255 && c != kWhite) {
                *colour = c;
                return {x, y};
            }
        }
    }
    return {-1, -1};
}

// An opaque pixel of the caution mark that is not its transparent white,
// and its colour.
QPoint CautionPixel(QColor* colour) {
    const QImage mark =
        CResourceImages::Image(CThumbnailsCtrl::kCautionMarkBitmap).convertToFormat(QImage::Format_ARGB32);
    // The exclamation mark's stroke.
    const QPoint at(mark.width() / 2, mark.height() / 2);
    *colour = mark.pixelColor(at);
    return colour->alpha() == 255 && *colour != kWhite ? at : QPoint(-1, -1);
}

// An opaque pixel of the caution mark's amber inside, and its colour: where
// a row's name may have ink, the stroke would not tell.
QPoint CautionAmberPixel(QColor* colour) {
    const QImage mark =
        CResourceImages::Image(CThumbnailsCtrl::kCautionMarkBitmap).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            if (const QColor c = mark.pixelColor(x, y); c.red() > 200 && c.green() > 150 && c.blue() < 100) {
                *colour = c;
                return {x, y};
            }
    return {-1, -1};
}

}  // namespace

class ThumbnailsCtrlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LoadResultTreeIcons(); }
    void cellGeometry();
    void checkBoxHitRectangle();
    void pictureAndShadow_data();
    void pictureAndShadow();
    void cellContent_data();
    void cellContent();
    void categoryPictures();
    void paintsAFolderOfPictures();
    void cautionOnFilesWhoseBytesMayBeAnothers();
    void cautionOnACarvedFileOfUnknownSize();
    void pressOnTheBoxTicksAndSelects();
    void doubleClickOnTheBoxTicksTwice();
    void doubleClickElsewhereOpens();
    void labels();
    void iconsNeedAttributes();
    void asksForTheCellsOnScreen();
    void asksNothingHiddenOrInOtherModes();
    void viewModes();
};

void ThumbnailsCtrlTest::cellGeometry() {
    const ThumbnailCellRects r = GetThumbnailCellRects(QRect(10, 20, CThumbnailsCtrl::kCellWidth, CThumbnailsCtrl::kCellHeight));
    QCOMPARE(r.area, QRect(14, 22, 120, 120));
    QCOMPARE(r.checkBox, QRect(17, 25, 16, 16));
    QCOMPARE(r.category, QRect(14 + 28, 22 + 28, 64, 64));
    QCOMPARE(r.icon, QPoint(14 + 45, 22 + 45));
    QCOMPARE(r.iconDeletedMark, QPoint(14 + 45, 22 + 50));
    QVERIFY(r.label.top() > r.area.bottom());
    QVERIFY(r.label.bottom() <= 20 + CThumbnailsCtrl::kCellHeight - 1);
    QVERIFY(r.label.left() >= 10 && r.label.right() <= 10 + CThumbnailsCtrl::kCellWidth - 1);
}

void ThumbnailsCtrlTest::checkBoxHitRectangle() {
    ResultTreeBuilder tree("Root");
    Shown s;
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "a.txt");
    tree.File(folder, "b.txt");
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    const QRect area = s.Area(1);
    // x and y from 3 to 18 inside the area hit; one more either way does not.
    const struct {
        QPoint at;
        bool hit;
    } points[] = {
        {area.topLeft() + QPoint(3, 3), true},     {area.topLeft() + QPoint(18, 18), true},
        {area.topLeft() + QPoint(3, 18), true},    {area.topLeft() + QPoint(18, 3), true},
        {area.topLeft() + QPoint(2, 10), false},   {area.topLeft() + QPoint(19, 10), false},
        {area.topLeft() + QPoint(10, 2), false},   {area.topLeft() + QPoint(10, 19), false},
        {area.center(), false},
    };
    for (const auto& p : points) {
        QCOMPARE(s.View()->CheckBoxRowAt(p.at), p.hit ? 1 : -1);
    }
}

void ThumbnailsCtrlTest::pictureAndShadow_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("picture");
    QTest::addColumn<QRect>("right");
    QTest::addColumn<QRect>("below");
    QTest::addColumn<QPoint>("mark");
    // An area at (100, 200), 120 square.
    QTest::newRow("80 x 60") << QSize(80, 60) << QRect(120, 230, 80, 60) << QRect(200, 235, 9, 66)
                             << QRect(125, 290, 75, 9) << QPoint(125, 295);
    QTest::newRow("height 20") << QSize(80, 20) << QRect(120, 250, 80, 20) << QRect(200, 255, 9, 26)
                               << QRect(125, 270, 75, 9) << QPoint(125, 275);
    QTest::newRow("height 19") << QSize(80, 19) << QRect(120, 250, 80, 19) << QRect(200, 252, 9, 19)
                               << QRect(125, 269, 75, 9) << QPoint(125, 274);
    QTest::newRow("height 1") << QSize(80, 1) << QRect(120, 259, 80, 1) << QRect(200, 261, 9, 1)
                              << QRect(125, 260, 75, 9) << QPoint(125, 265);
    QTest::newRow("a hair") << QSize(1, 80) << QRect(159, 220, 1, 80) << QRect(160, 225, 9, 86) << QRect()
                            << QPoint(164, 305);
    QTest::newRow("small keeps its size") << QSize(50, 30) << QRect(135, 245, 50, 30) << QRect(185, 250, 9, 36)
                                          << QRect(140, 275, 45, 9) << QPoint(140, 280);
}

void ThumbnailsCtrlTest::pictureAndShadow() {
    QFETCH(QSize, size);
    const ThumbnailPictureRects r = GetThumbnailPictureRects(QRect(100, 200, 120, 120), size);
    QTEST(r.picture, "picture");
    QTEST(r.rightShadow, "right");
    QTEST(r.bottomShadow, "below");
    QTEST(r.deletedMark, "mark");
}

void ThumbnailsCtrlTest::cellContent_data() {
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("parentOrdinal");
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<ThumbnailContent>("content");
    QTest::addColumn<QString>("res");
    const struct {
        const char* name;
        int code;
        const char* res;
    } groups[] = {
        {"Picture", GROUP_FOLDER_PICTURE, "res\\picture.png"},    {"Archive", GROUP_FOLDER_ARCHIVE, "res\\zip.png"},
        {"Multimedia", GROUP_FOLDER_MULTIMEDIA, "res\\video.png"}, {"Office", GROUP_FOLDER_OFFICE, "res\\document.png"},
        {"Email", GROUP_FOLDER_EMAIL, "res\\email.png"},           {"Other Files", GROUP_FOLDER_OTHER, "res\\other.png"},
        {"search page", GROUP_FOLDER_PAGE, "res\\other.png"},
    };
    for (const auto& g : groups) {
        QTest::newRow(g.name) << g.code << true << 0 << int(RESULT_VIEW_TYPE) << false << THUMBNAIL_CONTENT_CATEGORY
                              << QString::fromLatin1(g.res);
    }
    QTest::newRow("All files is a folder") << int(GROUP_FOLDER_ALL) << true << 0 << int(RESULT_VIEW_TYPE) << false
                                           << THUMBNAIL_CONTENT_FOLDER_ICON << QString();
    QTest::newRow("group under Other Files") << 0 << true << int(GROUP_FOLDER_OTHER) << int(RESULT_VIEW_TYPE) << false
                                             << THUMBNAIL_CONTENT_CATEGORY << "res\\other.png";
    QTest::newRow("extension group") << 0 << true << int(GROUP_FOLDER_PICTURE) << int(RESULT_VIEW_TYPE) << false
                                     << THUMBNAIL_CONTENT_FILE_ICON << QString();
    QTest::newRow("page of a group") << 2 << true << 0 << int(RESULT_VIEW_TYPE) << false
                                     << THUMBNAIL_CONTENT_FOLDER_ICON << QString();
    QTest::newRow("folder of the Path view") << 0 << true << 0 << int(RESULT_VIEW_PATH) << false
                                             << THUMBNAIL_CONTENT_FOLDER_ICON << QString();
    QTest::newRow("file with a picture") << 0 << false << 0 << int(RESULT_VIEW_PATH) << true
                                         << THUMBNAIL_CONTENT_PICTURE << QString();
    QTest::newRow("file without one") << 0 << false << 0 << int(RESULT_VIEW_PATH) << false
                                      << THUMBNAIL_CONTENT_FILE_ICON << QString();
    QTest::newRow("file under Other Files") << 0 << false << int(GROUP_FOLDER_OTHER) << int(RESULT_VIEW_TYPE) << false
                                            << THUMBNAIL_CONTENT_FILE_ICON << QString();
    QTest::newRow("folder with a picture is a folder") << 0 << true << 0 << int(RESULT_VIEW_PATH) << true
                                                       << THUMBNAIL_CONTENT_FOLDER_ICON << QString();
}

void ThumbnailsCtrlTest::cellContent() {
    QFETCH(int, ordinal);
    QFETCH(bool, folder);
    QFETCH(int, parentOrdinal);
    QFETCH(int, view);
    QFETCH(bool, picture);
    QFETCH(ThumbnailContent, content);
    QFETCH(QString, res);
    CDataBase* db = CDataBase::GetInstance();
    const ResultView before = db->m_resultView;
    db->m_resultView = static_cast<ResultView>(view);
    FakeEntries entries;
    CNode* parent = entries.Add(new FakeProfile("parent"));
    entries.Profile(parent).Attributes(FILE_ATTRIBUTE_FOLDER);
    entries.Profile(parent).SetOrdinal(parentOrdinal);
    CNode* node = entries.Add(new FakeProfile(".jpg"));
    entries.Profile(node).Attributes(folder ? FILE_ATTRIBUTE_FOLDER : 0x20);
    entries.Profile(node).SetOrdinal(ordinal);
    parent->AddChild(node);
    int category = -1;
    QCOMPARE(CThumbnailsCtrl::GetCellContent(node, picture, &category), content);
    QCOMPARE(CThumbnailsCtrl::GetCategoryPicture(category), res);
    if (content == THUMBNAIL_CONTENT_CATEGORY) QVERIFY(!CResourceImages::ResImage(res).isNull());
    parent->RemoveChild(node);
    db->m_resultView = before;
}

// Each group folder paints its category picture, 64 pixels square in the
// middle of the area.
void ThumbnailsCtrlTest::categoryPictures() {
    CDataBase* db = CDataBase::GetInstance();
    const ResultView before = db->m_resultView;
    db->m_resultView = RESULT_VIEW_TYPE;
    ResultTreeBuilder tree("Root");
    Shown s(QSize(1000, 400));
    CNode* all = tree.GroupFolder(tree.Root(), "All files", GROUP_FOLDER_ALL);
    const int codes[] = {GROUP_FOLDER_PICTURE, GROUP_FOLDER_ARCHIVE, GROUP_FOLDER_MULTIMEDIA,
                         GROUP_FOLDER_OFFICE, GROUP_FOLDER_EMAIL, GROUP_FOLDER_OTHER, GROUP_FOLDER_PAGE};
    std::vector<CNode*> folders;
    for (int code : codes) folders.push_back(tree.GroupFolder(all, "g", code));
    s.pane->SetRootAndShow(tree.Root(), all, 1);
    const QImage shot = Grab(s.View()->viewport());
    for (size_t i = 0; i < folders.size(); ++i) {
        const QRect category = GetThumbnailCellRects(s.Cell(s.Row(folders[i]))).category;
        const QImage expected = CResourceImages::ResImage(CThumbnailsCtrl::GetCategoryPicture(codes[i]))
                                    .scaled(64, 64)
                                    .convertToFormat(QImage::Format_ARGB32);
        // Sample the picture's opaque pixels along its middle row.
        int compared = 0;
        for (int x = 0; x < 64; x += 3) {
            const QColor want = expected.pixelColor(x, 32);
            if (want.alpha() != 255) continue;
            QCOMPARE_COLOUR(shot.pixelColor(category.left() + x, category.top() + 32), want);
            ++compared;
        }
        QVERIFY2(compared > 3, qPrintable(QString::number(codes[i])));
    }
    db->m_resultView = before;
}

// A folder of real pictures: the focused cell's gradient and blue outline,
// the grey outline of the others, ticked and unticked boxes, pictures the
// right way round with their shadow, the deleted mark below a picture and
// on an icon, and the icon of a file that is no picture.
void ThumbnailsCtrlTest::paintsAFolderOfPictures() {
    ResultTreeBuilder tree("Root");
    Shown s(QSize(800, 520));
    CNode* folder = tree.Folder(tree.Root(), "Photos");
    CNode* wide = tree.File(folder, "a wide.jpg", 5000);
    CNode* ticked = tree.File(folder, "b ticked.png", 5000);
    CNode* gone = tree.File(folder, "c deleted.png", 5000, PROFILE_STATUS_DELETED);
    CNode* tall = tree.File(folder, "d tall.bmp", 5000);
    CNode* text = tree.File(folder, "e notes.txt", 100, PROFILE_STATUS_DELETED);
    CNode* sub = tree.Folder(folder, "f folder");
    tree.File(folder, "g a very long name of a holiday picture from the beach in 2019.jpg", 100);
    tree.File(folder, "h_averylongnamewithoutanyspacesatallthatgoesonandon.txt", 100);
    ticked->GetProfile()->SetCheckState(CHECK_ALL);
    const QColor red(220, 30, 30), blue(30, 60, 220), green(40, 170, 60), yellow(230, 200, 20);
    s.disk.SetBytes(wide, TwoColourPicture(QSize(400, 200), red, blue, "JPEG"));
    s.disk.SetBytes(ticked, PictureBytes(QSize(64, 48), green, "PNG"));
    s.disk.SetBytes(gone, PictureBytes(QSize(120, 90), yellow, "PNG"));
    s.disk.SetBytes(tall, TwoColourPicture(QSize(30, 300), blue, red, "BMP"));
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    QCOMPARE(s.Row(wide), 0);
    for (CNode* node : {wide, ticked, gone, tall})
        QTRY_VERIFY_WITH_TIMEOUT(s.pane->HasThumbnail(unsigned(s.Row(node))), kStateWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(s.pane->HasThumbnail(unsigned(s.Row(text))), kStateWaitMs);
    s.View()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(s.View()->hasFocus(), kStateWaitMs);
    const QImage shot = Grab(s.View()->viewport());

    // Frame: the focused cell (the first, current after the fill).
    const QRect focusedArea = s.Area(0);
    QCOMPARE_COLOUR(shot.pixelColor(focusedArea.left(), focusedArea.center().y()), QColor(102, 167, 232));
    QCOMPARE_COLOUR(shot.pixelColor(focusedArea.right(), focusedArea.top()), QColor(102, 167, 232));
    QCOMPARE_COLOUR(shot.pixelColor(focusedArea.right() - 2, focusedArea.top() + 1), QColor(236, 245, 255));
    QCOMPARE_COLOUR(shot.pixelColor(focusedArea.right() - 2, focusedArea.bottom() - 1), QColor(208, 229, 255));
    const QRect plain = s.Area(s.Row(tall));
    QCOMPARE_COLOUR(shot.pixelColor(plain.left(), plain.center().y()), QColor(228, 228, 228));
    QCOMPARE_COLOUR(shot.pixelColor(plain.right(), plain.bottom()), QColor(228, 228, 228));
    QCOMPARE_COLOUR(shot.pixelColor(plain.right() - 2, plain.top() + 1), kWhite);

    // Boxes: image 3 for the ticked one, image 1 for the others.
    const QImage none = CheckImage(1), all = CheckImage(3);
    const QPoint differs = FirstDifference(none, all);
    QVERIFY(differs.x() >= 0);
    const QRect tickedBox = GetThumbnailCellRects(s.Cell(s.Row(ticked))).checkBox;
    const QRect plainBox = GetThumbnailCellRects(s.Cell(s.Row(tall))).checkBox;
    QCOMPARE_COLOUR(shot.pixelColor(tickedBox.topLeft() + differs), all.pixelColor(differs));
    QCOMPARE_COLOUR(shot.pixelColor(plainBox.topLeft() + differs), none.pixelColor(differs));

    // Pictures: 400 x 200 became 80 x 40, red left and blue right; 30 x 300
    // became 8 x 80, blue left and red right.
    const ThumbnailPictureRects w = GetThumbnailPictureRects(s.Area(0), QSize(80, 40));
    QCOMPARE_COLOUR(shot.pixelColor(w.picture.left() + 10, w.picture.center().y()), red);
    QCOMPARE_COLOUR(shot.pixelColor(w.picture.right() - 10, w.picture.center().y()), blue);
    // The shadow darkens right of and below the picture and fades out.
    const QColor right = shot.pixelColor(w.picture.right() + 1, w.picture.center().y());
    const QColor below = shot.pixelColor(w.picture.center().x(), w.picture.bottom() + 1);
    QVERIFY2(right.red() < 240 && right.blue() < 250, Describe(right));
    QVERIFY2(below.red() < 240, Describe(below));
    QVERIFY(shot.pixelColor(w.picture.right() + 8, w.picture.center().y()).red() > right.red());
    const ThumbnailPictureRects t = GetThumbnailPictureRects(s.Area(s.Row(tall)), QSize(8, 80));
    QCOMPARE_COLOUR(shot.pixelColor(t.picture.left() + 1, t.picture.center().y()), blue);
    QCOMPARE_COLOUR(shot.pixelColor(t.picture.right() - 1, t.picture.center().y()), red);
    const ThumbnailPictureRects g = GetThumbnailPictureRects(s.Area(s.Row(ticked)), QSize(64, 48));
    QCOMPARE_COLOUR(shot.pixelColor(g.picture.center()), green);

    // The deleted mark below the deleted picture and over the deleted
    // file's icon; none below the others.
    QColor markColour;
    const QPoint markPixel = MarkPixel(&markColour);
    QVERIFY(markPixel.x() >= 0);
    const ThumbnailPictureRects d = GetThumbnailPictureRects(s.Area(s.Row(gone)), QSize(80, 60));
    QCOMPARE_COLOUR(shot.pixelColor(d.picture.center()), yellow);
    QCOMPARE_COLOUR(shot.pixelColor(d.deletedMark + markPixel), markColour);
    QVERIFY(!Near(shot.pixelColor(g.deletedMark + markPixel), markColour));
    const ThumbnailCellRects textCell = GetThumbnailCellRects(s.Cell(s.Row(text)));
    QCOMPARE_COLOUR(shot.pixelColor(textCell.iconDeletedMark + markPixel), markColour);

    // A file that is no picture and a folder show their icons.
    const QImage textIcon = s.View()->GetItemIcon(text, false).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage folderIcon = s.View()->GetItemIcon(sub, true).toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!textIcon.isNull() && !folderIcon.isNull());
    const QRect folderCell = GetThumbnailCellRects(s.Cell(s.Row(sub))).area;
    const QPoint iconAt = GetThumbnailCellRects(s.Cell(s.Row(sub))).icon;
    QVERIFY(folderCell.contains(iconAt));
    int compared = 0;
    for (int y = 2; y < 30; y += 4) {
        for (int x = 2; x < 30; x += 4) {
            const QColor want = folderIcon.pixelColor(x, y);
            if (want.alpha() != 255) continue;
            QCOMPARE_COLOUR(shot.pixelColor(iconAt + QPoint(x, y)), want);
            ++compared;
        }
    }
    QVERIFY(compared > 5);
    // The text file got no picture: it is no image, nothing was extracted;
    // each picture was made once.
    QImage none2;
    QVERIFY(s.pane->HasThumbnail(unsigned(s.Row(text)), &none2));
    QVERIFY(none2.isNull());
    QCOMPARE(s.disk.Calls(), 5);
}

// Files whose bytes may be another file's carry the caution mark beside the
// deleted mark's place (a picture) or over the icon's corner (a file that
// is no picture): every mark of doubt the tree sets, and a picture whose
// bytes the extraction read from a disk in doubt. A plain deleted file, a
// live one and a folder carry none.
void ThumbnailsCtrlTest::cautionOnFilesWhoseBytesMayBeAnothers() {
    struct Case {
        const char* name;
        uint8_t status;
        const char* notWhole;  // the extraction's reason, null: whole
        bool caution;
    };
    const Case cases[] = {
        {"a overwritten.png", PROFILE_STATUS_DELETED | PROFILE_STATUS_OVERWRITTEN, nullptr, true},
        {"b guessed.png", PROFILE_STATUS_DELETED | PROFILE_STATUS_FIRST_CLUSTER_GUESSED, nullptr, true},
        {"c chain.png", PROFILE_STATUS_CHAIN_DAMAGED, nullptr, true},
        {"d unconfirmed.png", PROFILE_STATUS_DELETED | PROFILE_STATUS_NOT_CONFIRMED, nullptr, true},
        {"e claimed.png", PROFILE_STATUS_DELETED | PROFILE_STATUS_CLUSTERS_CLAIMED, nullptr, true},
        {"f member in doubt.png", 0, kReasonDoubtfulMember, true},
        {"g deleted.png", PROFILE_STATUS_DELETED, nullptr, false},
        {"h live.png", 0, nullptr, false},
        {"i overwritten.txt", PROFILE_STATUS_DELETED | PROFILE_STATUS_OVERWRITTEN, nullptr, true},
        {"j deleted.txt", PROFILE_STATUS_DELETED, nullptr, false},
    };
    ResultTreeBuilder tree("Root");
    Shown s(QSize(800, 520));
    CNode* folder = tree.Folder(tree.Root(), "Photos");
    std::vector<CNode*> nodes;
    for (const Case& c : cases) {
        nodes.push_back(tree.File(folder, c.name, 5000, c.status));
        s.disk.SetBytes(nodes.back(), PictureBytes(QSize(120, 90), QColor(40, 170, 60), "PNG"));
        if (c.notWhole) s.disk.SetNotWhole(nodes.back(), c.notWhole);
    }
    CNode* damagedFolder = tree.Folder(folder, "k folder", PROFILE_STATUS_DELETED | PROFILE_STATUS_CHAIN_DAMAGED);
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    for (CNode* node : nodes) QTRY_VERIFY_WITH_TIMEOUT(s.pane->HasThumbnail(unsigned(s.Row(node))), kStateWaitMs);
    const QImage shot = Grab(s.View()->viewport());

    QColor caution;
    const QPoint pixel = CautionPixel(&caution);
    QVERIFY(pixel.x() >= 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Case& c = cases[i];
        const bool picture = QString(c.name).endsWith(".png");
        const QPoint at = picture ? GetThumbnailPictureRects(s.Area(s.Row(nodes[i])), QSize(80, 60)).cautionMark
                                  : GetThumbnailCellRects(s.Cell(s.Row(nodes[i]))).iconCautionMark;
        QVERIFY2(Near(shot.pixelColor(at + pixel), caution) == c.caution, c.name);
        QCOMPARE(CThumbnailsCtrl::HasCaution(nodes[i], c.notWhole != nullptr), c.caution);
    }
    QVERIFY(!CThumbnailsCtrl::HasCaution(damagedFolder, true));
    const ThumbnailCellRects folderCell = GetThumbnailCellRects(s.Cell(s.Row(damagedFolder)));
    QVERIFY(!Near(shot.pixelColor(folderCell.iconCautionMark + pixel), caution));

    // The report rows carry the same mark by the same rule, the pictures'
    // findings included, with the reason as their tooltip.
    s.pane->ShowListView();
    CListlPlus* report = s.pane->GetReportView();
    const QImage rows = Grab(report->viewport());
    QColor amber;
    const QPoint inside = CautionAmberPixel(&amber);
    QVERIFY(inside.x() >= 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Case& c = cases[i];
        const int row = s.Row(nodes[i]);
        const QPoint at = CListlPlus::CautionMarkAt(report->CellRect(row, CFileNodeListModel::COLUMN_NAME));
        QVERIFY2(Near(rows.pixelColor(at + inside), amber) == c.caution, c.name);
        const char* marks = DoubtReasonFor(c.status);
        const QString reason = c.caution ? QString::fromLatin1(marks ? marks : c.notWhole) : QString();
        QCOMPARE(report->GetModel()->index(row, CFileNodeListModel::COLUMN_NAME).data(Qt::ToolTipRole).toString(),
                 reason);
    }
    const int folderRow = s.Row(damagedFolder);
    QVERIFY(!Near(rows.pixelColor(CListlPlus::CautionMarkAt(report->CellRect(folderRow, CFileNodeListModel::COLUMN_NAME)) +
                                  inside),
                  amber));
}

// A carved picture whose end no walk found, cut where the next carved file
// starts, carries the caution, and so does one whose check failed when its
// bytes were read ("could not be confirmed whole"); one carved with its own
// size does not.
void ThumbnailsCtrlTest::cautionOnACarvedFileOfUnknownSize() {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    CRawFileInfoList carved;
    for (const auto& [start, size] : {std::pair{100ull, 3000ull}, std::pair{110ull, 0ull}, std::pair{200ull, 512ull}}) {
        auto info = std::make_unique<CRawFileInfo>();
        info->m_startSector = start;
        info->m_size = size;
        info->m_type = RAW_FILE_TYPE_PNG;
        carved.Add(std::move(info));
    }
    std::unique_ptr<CNode, void (*)(CNode*)> root(BuildRawFileTree(nullptr, &carved, nullptr), DeleteNodeTree);
    QVERIFY(root && root->GetFirstChild());
    CNode* folder = root->GetFirstChild();
    std::map<std::string, CNode*> files;
    for (CNode* n = folder->GetFirstChild(); n; n = n->GetNextSibling()) files[n->GetProfile()->GetName()] = n;
    QCOMPARE(files.size(), size_t(3));
    static_cast<CProfileBase*>(files["File003.PNG"]->GetProfile())->AddStatus(PROFILE_STATUS_NOT_CONFIRMED);
    Shown s;
    for (const auto& [name, node] : files) s.disk.SetBytes(node, PictureBytes(QSize(120, 90), QColor(40, 120, 200), "PNG"));
    s.pane->ShowFolderWithRoot(static_cast<CRootNode*>(root.get()), folder);
    for (const auto& [name, node] : files)
        QTRY_VERIFY_WITH_TIMEOUT(s.pane->HasThumbnail(unsigned(s.Row(node))), kStateWaitMs);
    const QImage shot = Grab(s.View()->viewport());
    if (const QString grabs = qEnvironmentVariable("RESCUE_SAVE_GRABS"); !grabs.isEmpty())
        shot.save(grabs + "/thumbnails-carved-unknown-size.png");

    QColor caution;
    const QPoint pixel = CautionPixel(&caution);
    QVERIFY(pixel.x() >= 0);
    for (const auto& [name, node] : files) {
        const bool doubt = name == "File002.PNG" || name == "File003.PNG";
        const QPoint at = GetThumbnailPictureRects(s.Area(s.Row(node)), QSize(80, 60)).cautionMark;
        QVERIFY2(Near(shot.pixelColor(at + pixel), caution) == doubt, name.c_str());
        QCOMPARE(CThumbnailsCtrl::HasCaution(node, false), doubt);
    }
    // Its report row too, with the reason the recovery gives it.
    s.pane->ShowListView();
    CListlPlus* report = s.pane->GetReportView();
    const QImage rows = Grab(report->viewport());
    QColor amber;
    const QPoint inside = CautionAmberPixel(&amber);
    QVERIFY(inside.x() >= 0);
    for (const auto& [name, node] : files) {
        const char* reason = name == "File002.PNG"   ? kReasonSizeUnknown
                             : name == "File003.PNG" ? kReasonCarvedNotConfirmed
                                                     : nullptr;
        const int row = s.Row(node);
        const QPoint at = CListlPlus::CautionMarkAt(report->CellRect(row, CFileNodeListModel::COLUMN_NAME));
        QVERIFY2(Near(rows.pixelColor(at + inside), amber) == (reason != nullptr), name.c_str());
        QCOMPARE(report->GetModel()->index(row, CFileNodeListModel::COLUMN_SIZE).data(Qt::ToolTipRole).toString(),
                 reason ? QString::fromLatin1(reason) : QString());
    }
}

void ThumbnailsCtrlTest::pressOnTheBoxTicksAndSelects() {
    ResultTreeBuilder tree("Root");
    Shown s;
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "a.txt");
    CNode* b = tree.File(folder, "b.txt");
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    QSignalSpy ticks(s.View(), &CThumbnailsCtrl::itemCheckClicked);
    const QRect box = GetThumbnailCellRects(s.Cell(1)).checkBox;
    QTest::mouseClick(s.View()->viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(b->GetProfile()->GetCheckState(), uint8_t(CHECK_ALL));
    QCOMPARE(s.View()->GetSelectedIndex(), 1);
    // The box now shows ticked.
    const QImage all = CheckImage(3), none = CheckImage(1);
    const QPoint differs = FirstDifference(none, all);
    QCOMPARE_COLOUR(Grab(s.View()->viewport()).pixelColor(box.topLeft() + differs), all.pixelColor(differs));
    QTest::mouseClick(s.View()->viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(b->GetProfile()->GetCheckState(), uint8_t(CHECK_NONE));
}

void ThumbnailsCtrlTest::doubleClickOnTheBoxTicksTwice() {
    ResultTreeBuilder tree("Root");
    Shown s;
    CNode* folder = tree.Folder(tree.Root(), "F");
    CNode* a = tree.File(folder, "a.txt");
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    QSignalSpy ticks(s.View(), &CThumbnailsCtrl::itemCheckClicked);
    QSignalSpy opened(s.View(), &CThumbnailsCtrl::openItem);
    DoubleClick(s.View()->viewport(), GetThumbnailCellRects(s.Cell(0)).checkBox.topLeft() + QPoint(1, 1));
    QCOMPARE(ticks.count(), 2);
    QCOMPARE(a->GetProfile()->GetCheckState(), uint8_t(CHECK_NONE));
    QCOMPARE(opened.count(), 0);
}

void ThumbnailsCtrlTest::doubleClickElsewhereOpens() {
    ResultTreeBuilder tree("Root");
    Shown s;
    CNode* folder = tree.Folder(tree.Root(), "F");
    tree.File(folder, "a.txt");
    CNode* b = tree.File(folder, "b.txt");
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    QSignalSpy ticks(s.View(), &CThumbnailsCtrl::itemCheckClicked);
    QSignalSpy opened(s.pane, &CFileNodeList::openItem);
    DoubleClick(s.View()->viewport(), s.Area(1).center());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(s.View()->GetSelectedIndex(), 1);
    QCOMPARE(b->GetProfile()->GetCheckState(), uint8_t(CHECK_NONE));
}

void ThumbnailsCtrlTest::labels() {
    CDataBase* db = CDataBase::GetInstance();
    const ResultView before = db->m_resultView;
    FakeEntries entries;
    CNode* group = entries.Add(new FakeProfile(".jpg"));
    CNode* unnamed = entries.Add(new FakeProfile("hidden", 0xFF & ~PROFILE_FIELD_NAME));
    db->m_resultView = RESULT_VIEW_TYPE;
    QCOMPARE(CThumbnailsCtrl::GetLabelText(group), QStringLiteral("jpg"));
    db->m_resultView = RESULT_VIEW_PATH;
    QCOMPARE(CThumbnailsCtrl::GetLabelText(group), QStringLiteral(".jpg"));
    QCOMPARE(CThumbnailsCtrl::GetLabelText(unnamed), QString());
    QCOMPARE(CThumbnailsCtrl::GetLabelText(nullptr), QString());
    db->m_returningHome = 1;
    QCOMPARE(CThumbnailsCtrl::GetLabelText(group), QString());
    db->m_returningHome = 0;
    db->m_resultView = before;
}

void ThumbnailsCtrlTest::iconsNeedAttributes() {
    CThumbnailsCtrl view;
    FakeEntries entries;
    CNode* with = entries.Add(new FakeProfile("song.mp3"));
    CNode* without = entries.Add(new FakeProfile("song.mp3", 0xFF & ~PROFILE_FIELD_ATTRIBUTES));
    CNode* folder = entries.Add(new FakeProfile("music"));
    QVERIFY(!view.GetItemIcon(with, false).isNull());
    QCOMPARE(view.GetItemIcon(with, false).size(), QSize(32, 32));
    QVERIFY(view.GetItemIcon(without, false).isNull());
    QVERIFY(view.GetItemIcon(nullptr, false).isNull());
    const QImage asFolder = view.GetItemIcon(folder, true).toImage();
    const QImage asFile = view.GetItemIcon(folder, false).toImage();
    QVERIFY(asFolder != asFile);
}

// After painting, scrolling and resizing, the view asks for the cells it
// shows: three columns of 128 in 400 pixels, three rows (the third in part)
// in 340.
void ThumbnailsCtrlTest::asksForTheCellsOnScreen() {
    ResultTreeBuilder tree("Root");
    Shown s(QSize(400, 340));
    CNode* folder = tree.Folder(tree.Root(), "F");
    for (int i = 0; i < 30; ++i) tree.File(folder, "f.txt");
    QSignalSpy asked(s.View(), &CThumbnailsCtrl::thumbnailRequest);
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), kStateWaitMs);
    Grab(s.View()->viewport());
    QCOMPARE(asked.last(), (QList<QVariant>{0, 8}));
    int first = -1, last = -1;
    QVERIFY(s.View()->GetVisibleRange(&first, &last));
    QCOMPARE(first, 0);
    QCOMPARE(last, 8);

    asked.clear();
    s.View()->verticalScrollBar()->setValue(CThumbnailsCtrl::kCellHeight);
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.last(), (QList<QVariant>{3, 11}));

    // A row more, from the bottom of the first row to the top of the fourth.
    asked.clear();
    s.View()->verticalScrollBar()->setValue(CThumbnailsCtrl::kCellHeight - 1);
    QCOMPARE(asked.last(), (QList<QVariant>{0, 11}));

    // Wider: four columns.
    asked.clear();
    s.window.resize(540, 340);
    s.pane->setGeometry(s.window.rect());
    s.View()->verticalScrollBar()->setValue(0);
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), kStateWaitMs);
    Grab(s.View()->viewport());
    QCOMPARE(asked.last(), (QList<QVariant>{0, 11}));
}

void ThumbnailsCtrlTest::asksNothingHiddenOrInOtherModes() {
    ResultTreeBuilder tree("Root");
    Shown s(QSize(400, 340));
    CNode* folder = tree.Folder(tree.Root(), "F");
    for (int i = 0; i < 30; ++i) tree.File(folder, "f.txt");
    s.pane->ShowFolderWithRoot(tree.Root(), folder);
    Grab(s.View()->viewport());
    QSignalSpy asked(s.View(), &CThumbnailsCtrl::thumbnailRequest);
    s.pane->ShowListView();
    s.View()->verticalScrollBar()->setValue(CThumbnailsCtrl::kCellHeight);
    Grab(s.pane->GetReportView()->viewport());
    QCoreApplication::processEvents();
    QCOMPARE(asked.count(), 0);
    s.View()->SetViewMode(CThumbnailsCtrl::kReportMode);
    s.pane->ShowThumbnailView();
    Grab(s.View()->viewport());
    QCoreApplication::processEvents();
    s.View()->verticalScrollBar()->setValue(40);
    QCOMPARE(asked.count(), 0);
    s.View()->SetViewMode(CThumbnailsCtrl::kIconMode);
    Grab(s.View()->viewport());
    QVERIFY(asked.count() > 0);
}

void ThumbnailsCtrlTest::viewModes() {
    CThumbnailsCtrl view;
    QCOMPARE(view.GetViewMode(), CThumbnailsCtrl::kIconMode);
    QCOMPARE(view.viewMode(), QListView::IconMode);
    QCOMPARE(view.gridSize(), QSize(CThumbnailsCtrl::kCellWidth, CThumbnailsCtrl::kCellHeight));
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    view.SetViewMode(CThumbnailsCtrl::kListMode);
    QCOMPARE(view.viewMode(), QListView::ListMode);
    QCOMPARE(view.flow(), QListView::TopToBottom);
    QVERIFY(view.isWrapping());
    view.SetViewMode(CThumbnailsCtrl::kSmallIconMode);
    QCOMPARE(view.flow(), QListView::LeftToRight);
    view.SetViewMode(CThumbnailsCtrl::kReportMode);
    QVERIFY(!view.isWrapping());
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    UiAssertRecorder asserts;
    view.SetViewMode(5);
    QCOMPARE(view.GetViewMode(), CThumbnailsCtrl::kReportMode);
    QCOMPARE(asserts.Count(), 1);
}

GUI_TEST_MAIN(ThumbnailsCtrlTest)
#include "thumbnailsctrl_test.moc"

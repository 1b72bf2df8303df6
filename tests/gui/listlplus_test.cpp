// The report view of the file list: the cell texts, the sorts a header
// click asks for and the name sort after a fill, the stripes and selection
// colours by pixel, check-box clicks, opening an entry, and the lock the
// sorts take while the pane's worker may read the entries.
#include <QAbstractItemModelTester>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QToolTip>

#include <atomic>
#include <future>
#include <thread>

#include "filesystem/rawfileinfo.h"
#include "device/database.h"
#include "filesystem/fatprofile.h"
#include "filesystem/rawprofile.h"
#include "gui/support/fakefilelistpane.h"
#include "gui/support/fakeprofile.h"
#include "gui/support/guitest.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/shownpageoverride.h"
#include "gui/support/uiassertrecorder.h"
#include "recovery/filedatawriter.h"
#include "tools/fileselectctrl/filenodelistmodel.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/nodeicon.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/shellfileinfo.h"
#include "ui/listheader.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kGrey(243, 243, 243);
const QColor kSelected(209, 232, 255);
const QColor kSelectedLine(102, 167, 232);
const QColor kUnfocused(206, 206, 206);
const int kWidths[] = {40, 180, 100, 50, 140, 120};
// A place in every row where no text is drawn: the empty "Date Created".
constexpr int kBlankColumn = 4;

uint16_t DosDate(int year, int month, int day) { return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day); }
uint16_t DosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A report view on the file-found page, its pane and a focus-taker beside it.
struct Report {
    Report() {
        window.resize(700, 300);
        list = new CListlPlus(&window);
        list->setGeometry(0, 0, 700, 260);
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 270, 10, 10);
        for (int i = 0; i < 6; ++i) list->setColumnWidth(i, kWidths[i]);
        list->SetStateImages(CListlPlus::kCheckBitmap);
        tester = std::make_unique<QAbstractItemModelTester>(list->GetModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        pane = std::make_unique<FakeFileListPane>(list);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Entries named and sized as given, filled into the pane.
    std::vector<CNode*> Fill(const std::vector<std::pair<const char*, int64_t>>& files) {
        std::vector<CNode*> nodes;
        for (const auto& [name, size] : files) nodes.push_back(entries.Add(&(new FakeProfile(name))->Size(size)));
        pane->Fill(nodes);
        return nodes;
    }
    [[nodiscard]] std::vector<CNode*> Shown() const {
        std::vector<CNode*> nodes;
        for (int row = 0; row < list->GetModel()->rowCount(); ++row) {
            nodes.push_back(list->GetModel()->index(row, 0).data(CFileNodeListModel::NodeRole).value<CNode*>());
        }
        return nodes;
    }
    [[nodiscard]] std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (CNode* node : Shown()) names.push_back(node->GetProfile()->GetName());
        return names;
    }
    void Select(int row) {
        list->selectionModel()->select(list->GetModel()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void FocusList(bool focused) {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        (focused ? static_cast<QWidget*>(list) : other)->setFocus();
        QCOMPARE(list->IsFocused(), focused);
    }
    void ClickHeader(int item) {
        CListHeader* header = list->GetHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(item) + 5, 10));
    }
    [[nodiscard]] QColor Pixel(const QPoint& at) const { return Grab(list->viewport()).pixelColor(at); }

    ShownPageOverride page{PAGE_FILE_FOUND};
    FakeEntries entries;
    QWidget window;
    CListlPlus* list;
    QWidget* other;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<FakeFileListPane> pane;
};

}  // namespace

class ListlPlusTest : public QObject {
    Q_OBJECT

private slots:
    void cellTexts_data();
    void cellTexts();
    void iconsByOrdinal();
    void sizeClickedTwiceSortsUpThenDown();
    void fillsKeepTheNameDirection();
    void selectionStaysOnItsRowAfterASort();
    void stripesAndSelectionByPixel();
    void stripesContinueBelowTheRows();
    void emptyListIsStriped();
    void glyphsFromTheEntryState();
    void cautionMarkAndReason();
    void clickOnABoxTicksOnce();
    void doubleClickOnABoxTicksTwice();
    void doubleClickOnTextOpensOnce();
    void selectNode();
    void sortsHoldThePaneLock();
    void listEmptiedBeforeItsTreeGoes();
};

void ListlPlusTest::cellTexts_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    QTest::newRow("FAT name") << "fat" << 1 << "notes.TXT";
    QTest::newRow("FAT size") << "fat" << 2 << "2.05 KB";
    QTest::newRow("FAT type keeps its case") << "fat" << 3 << "TXT";
    QTest::newRow("FAT created") << "fat" << 4 << "2023-4-5 10:20:30";
    QTest::newRow("FAT modified") << "fat" << 5 << "2024-1-2 3:4:6";
    QTest::newRow("image column") << "fat" << 0 << "";
    QTest::newRow("carved name") << "carved" << 1 << "f0000123.jpg";
    QTest::newRow("carved size") << "carved" << 2 << "2.00 MB";
    QTest::newRow("carved created") << "carved" << 4 << "";
    QTest::newRow("carved modified") << "carved" << 5 << "";
    QTest::newRow("folder size") << "folder" << 2 << "";
    QTest::newRow("folder type") << "folder" << 3 << "";
    QTest::newRow("two dots") << "tar" << 3 << "gz";
    QTest::newRow("no dot") << "readme" << 3 << "";
    QTest::newRow("time 0") << "readme" << 5 << "";
    QTest::newRow("no name") << "unnamed" << 1 << "";
    QTest::newRow("UTF-8 name") << "utf8" << 1 << QString::fromUtf8("Fotos d\xE2\x80\x99\xC3\xA9t\xC3\xA9.png");
}

void ListlPlusTest::cellTexts() {
    QFETCH(QString, entry);
    QFETCH(int, column);
    QFETCH(QString, expected);
    std::unique_ptr<iProfile> profile;
    if (entry == "carved") {
        CRawProfile* raw = CRawProfile::Create();
        raw->SetFileName("f0000123.jpg");
        CRawFileInfo found;
        found.m_size = 2048000;
        raw->SetFoundFile(&found);
        profile.reset(raw);
    } else {
        CFATProfile* fat = CFATProfile::Create();
        fat->SetAttributes(0x20);
        if (entry == "fat") {
            fat->SetName("notes.TXT");
            fat->SetSize(2050);
            const uint16_t cDate = DosDate(2023, 4, 5), cTime = DosTime(10, 20, 30);
            const uint16_t wDate = DosDate(2024, 1, 2), wTime = DosTime(3, 4, 6);
            fat->SetCreationTime(&cDate, &cTime);
            fat->SetWriteTime(&wDate, &wTime);
        } else if (entry == "folder") {
            fat->SetName("Photos.2023");
            fat->SetAttributes(FILE_ATTRIBUTE_FOLDER);
        } else if (entry == "tar") {
            fat->SetName("archive.tar.gz");
        } else if (entry == "readme") {
            fat->SetName("README");
        } else if (entry == "utf8") {
            fat->SetName("Fotos d\xE2\x80\x99\xC3\xA9t\xC3\xA9.png");
        }
        profile.reset(fat);
    }
    QCOMPARE(QString::fromStdString(CListlPlus::GetDisplayText(profile.get(), column)), expected);
}

void ListlPlusTest::iconsByOrdinal() {
    LoadResultTreeIcons();
    const CDataBase* db = CDataBase::GetInstance();
    ResultTreeBuilder tree;
    CUseShGetFileInfo shell;
    const struct {
        int ordinal;
        int icon;
    } groups[] = {
        {GROUP_FOLDER_PICTURE, db->m_pictureIcon}, {GROUP_FOLDER_ARCHIVE, db->m_archiveIcon},
        {GROUP_FOLDER_MULTIMEDIA, db->m_videoIcon}, {GROUP_FOLDER_OFFICE, db->m_documentIcon},
        {GROUP_FOLDER_EMAIL, db->m_mailIcon},       {GROUP_FOLDER_OTHER, db->m_otherIcon},
        {GROUP_FOLDER_PAGE, db->m_otherIcon},
    };
    for (const auto& group : groups) {
        CNode* folder = tree.GroupFolder(tree.Root(), "G", group.ordinal);
        QCOMPARE(CFileNodeListModel::GetIconIndex(folder), group.icon);
    }
    CNode* other = tree.GroupFolder(tree.Root(), "Other Files", GROUP_FOLDER_OTHER);
    QCOMPARE(CFileNodeListModel::GetIconIndex(tree.Folder(other, ".XYZ")), db->m_otherIcon);
    QCOMPARE(CFileNodeListModel::GetIconIndex(tree.File(tree.Root(), "a.jpg")), shell.GetIconIndex("a.jpg", 0));
    QCOMPARE(CFileNodeListModel::GetIconIndex(tree.Folder(tree.Root(), "Docs")), shell.GetIconIndex("Docs", 1));
}

void ListlPlusTest::sizeClickedTwiceSortsUpThenDown() {
    Report report;
    const auto nodes = report.Fill({{"a", 300}, {"b", 100}, {"c", 200}});
    report.ClickHeader(2);
    QCOMPARE(report.Shown(), (std::vector<CNode*>{nodes[1], nodes[2], nodes[0]}));
    report.ClickHeader(2);
    QCOMPARE(report.Shown(), (std::vector<CNode*>{nodes[0], nodes[2], nodes[1]}));
    report.ClickHeader(2);
    QCOMPARE(report.Shown(), (std::vector<CNode*>{nodes[1], nodes[2], nodes[0]}));
}

void ListlPlusTest::fillsKeepTheNameDirection() {
    using Names = std::vector<std::string>;
    Report report;
    report.Fill({{"b", 0}, {"C", 0}, {"a", 0}});
    QCOMPARE(report.Names(), (Names{"a", "b", "C"}));
    report.Fill({{"z", 0}, {"x", 0}, {"Y", 0}});
    QCOMPARE(report.Names(), (Names{"x", "Y", "z"}));
    report.ClickHeader(1);  // the first click sorts as the list already is
    QCOMPARE(report.Names(), (Names{"x", "Y", "z"}));
    report.ClickHeader(1);
    QCOMPARE(report.Names(), (Names{"z", "Y", "x"}));
    report.Fill({{"b", 0}, {"C", 0}, {"a", 0}});
    QCOMPARE(report.Names(), (Names{"C", "b", "a"}));
    report.Fill({{"m", 0}, {"o", 0}, {"n", 0}});
    QCOMPARE(report.Names(), (Names{"o", "n", "m"}));
    report.ClickHeader(1);
    QCOMPARE(report.Names(), (Names{"m", "n", "o"}));
}

void ListlPlusTest::selectionStaysOnItsRowAfterASort() {
    Report report;
    report.Fill({{"a", 3}, {"b", 1}, {"c", 2}});
    report.Select(1);
    report.ClickHeader(2);
    QCOMPARE(report.list->SelectedRow(), 1);
    QCOMPARE(report.list->selectionModel()->selectedRows().size(), 1);
}

void ListlPlusTest::stripesAndSelectionByPixel() {
    Report report;
    report.Fill({{"a", 1}, {"b", 2}, {"c", 3}});
    const auto middle = [&](int row) { return report.list->CellRect(row, kBlankColumn).center(); };
    report.FocusList(false);
    QCOMPARE_COLOUR(report.Pixel(middle(0)), kWhite);
    QCOMPARE_COLOUR(report.Pixel(middle(1)), kGrey);
    QCOMPARE_COLOUR(report.Pixel(middle(2)), kWhite);

    report.Select(1);
    QCOMPARE_COLOUR(report.Pixel(middle(1)), kUnfocused);
    QCOMPARE_COLOUR(report.Pixel(middle(0)), kWhite);

    report.FocusList(true);
    const QRect row1 = report.list->CellRect(1, kBlankColumn);
    QCOMPARE_COLOUR(report.Pixel(middle(1)), kSelected);
    QCOMPARE_COLOUR(report.Pixel(QPoint(row1.center().x(), row1.top())), kSelectedLine);
    QCOMPARE_COLOUR(report.Pixel(QPoint(row1.center().x(), row1.bottom())), kSelectedLine);
    // Column 0 is painted from the left edge, under the check box's row.
    const QRect first = report.list->CellRect(1, 0);
    QCOMPARE(first.left(), 0);
    QCOMPARE_COLOUR(report.Pixel(QPoint(0, first.top() + 1)), kSelected);
    QCOMPARE_COLOUR(report.Pixel(QPoint(0, first.top())), kSelectedLine);
    // The last column closes the selection on its right.
    const QRect last = report.list->CellRect(1, 5);
    QCOMPARE_COLOUR(report.Pixel(QPoint(last.right(), last.center().y())), kSelectedLine);
    QCOMPARE_COLOUR(report.Pixel(QPoint(last.right() - 1, last.center().y())), kSelected);
}

void ListlPlusTest::stripesContinueBelowTheRows() {
    Report report;
    report.Fill({{"a", 1}, {"b", 2}, {"c", 3}});
    const QRect last = report.list->CellRect(2, kBlankColumn);
    const int x = last.center().x();
    // Rows 3, 4, 5 would be grey, white, grey; so are the stripes.
    QCOMPARE_COLOUR(report.Pixel(QPoint(x, last.bottom() + 1 + 10)), kGrey);
    QCOMPARE_COLOUR(report.Pixel(QPoint(x, last.bottom() + 1 + 30)), kWhite);
    QCOMPARE_COLOUR(report.Pixel(QPoint(x, last.bottom() + 1 + 50)), kGrey);
    // In every column, the image column too.
    QCOMPARE_COLOUR(report.Pixel(QPoint(5, last.bottom() + 1 + 10)), kGrey);
    // Past the last column nothing is striped.
    QCOMPARE_COLOUR(report.Pixel(QPoint(660, last.bottom() + 1 + 10)), kWhite);
}

void ListlPlusTest::emptyListIsStriped() {
    Report report;
    report.Fill({});
    QCOMPARE_COLOUR(report.Pixel(QPoint(100, 10)), kWhite);
    QCOMPARE_COLOUR(report.Pixel(QPoint(100, 30)), kGrey);
    // Before any fill the view has no entries and paints nothing.
    CListlPlus bare;
    bare.resize(300, 100);
    QCOMPARE_COLOUR(Grab(bare.viewport()).pixelColor(100, 30), kWhite);
}

void ListlPlusTest::glyphsFromTheEntryState() {
    Report report;
    const auto nodes = report.Fill({{"a", 1}, {"b", 2}, {"c", 3}});
    report.entries.Profile(nodes[0]).Check(CHECK_ALL);
    report.entries.Profile(nodes[1]).Check(CHECK_PARTIAL).Status(PROFILE_STATUS_DELETED);
    report.list->viewport()->update();
    const QImage strip = CResourceImages::Image(CListlPlus::kCheckBitmap);
    const QImage mark = CResourceImages::Image(138);
    // A red point of the mark.
    QPoint red(-1, -1);
    for (int y = 0; y < mark.height() && red.x() < 0; ++y) {
        for (int x = 0; x < mark.width(); ++x) {
            const QColor c = mark.pixelColor(x, y);
            if (c.alpha() == 255 && c.red() > 180 && c.green() < 100) {
                red = QPoint(x, y);
                break;
            }
        }
    }
    QVERIFY(red.x() >= 0);
    const QImage shown = Grab(report.list->viewport());
    for (int row = 0; row < 3; ++row) {
        const RowGlyphRects glyphs = report.list->GetRowGlyphs(row);
        QCOMPARE(glyphs.checkBox.left(), 0);
        const int image = row == 0 ? 3 : (row == 1 ? 2 : 1);
        // The box's frame and its middle, as the strip draws that state.
        for (const QPoint& p : {QPoint(1, 8), QPoint(7, 7)}) {
            QCOMPARE_COLOUR(shown.pixelColor(glyphs.checkBox.topLeft() + p), strip.pixelColor(16 * image + p.x(), p.y()));
        }
        // The mark's red middle over a deleted entry's icon only.
        const QColor atMark = shown.pixelColor(glyphs.deletedMark + red);
        if (row == 1) {
            QCOMPARE_COLOUR(atMark, mark.pixelColor(red));
        } else {
            QVERIFY2(!Near(atMark, mark.pixelColor(red), 40), Describe(atMark).constData());
        }
    }
}

// A file whose bytes may be another file's carries the thumbnails' caution
// mark before its name, which moves right of it, and the recovery's reason
// as every cell's tooltip. A start still waiting for its proof is no doubt;
// a folder carries none.
void ListlPlusTest::cautionMarkAndReason() {
    struct Case {
        const char* name;
        uint8_t status;
        const char* reason;  // null: no caution
        bool folder = false;
    };
    const Case cases[] = {
        {"a overwritten.jpg", PROFILE_STATUS_DELETED | PROFILE_STATUS_OVERWRITTEN, kReasonOverwritten},
        {"b guessed.jpg", PROFILE_STATUS_DELETED | PROFILE_STATUS_FIRST_CLUSTER_GUESSED, kReasonFirstClusterGuessed},
        {"c claimed.jpg", PROFILE_STATUS_DELETED | PROFILE_STATUS_CLUSTERS_CLAIMED, kReasonClustersClaimed},
        {"d unconfirmed.jpg", PROFILE_STATUS_DELETED | PROFILE_STATUS_NOT_CONFIRMED, kReasonNotConfirmed},
        {"e chain.jpg", PROFILE_STATUS_CHAIN_DAMAGED, kReasonChainDamaged},
        {"f two marks.jpg", PROFILE_STATUS_DELETED | PROFILE_STATUS_NOT_CONFIRMED | PROFILE_STATUS_OVERWRITTEN,
         kReasonOverwritten},
        {"g unproven.jpg", PROFILE_STATUS_DELETED | PROFILE_STATUS_START_UNPROVEN, nullptr},
        {"h deleted.jpg", PROFILE_STATUS_DELETED, nullptr},
        {"i live.jpg", 0, nullptr},
        {"j folder", PROFILE_STATUS_DELETED | PROFILE_STATUS_CHAIN_DAMAGED, nullptr, true},
    };
    Report report;
    std::vector<std::pair<const char*, int64_t>> files;
    for (const Case& c : cases) files.emplace_back(c.name, 1000);
    const std::vector<CNode*> nodes = report.Fill(files);
    for (size_t i = 0; i < nodes.size(); ++i) {
        report.entries.Profile(nodes[i]).Status(cases[i].status);
        if (cases[i].folder) report.entries.Profile(nodes[i]).Attributes(FILE_ATTRIBUTE_FOLDER);
    }
    report.list->viewport()->update();
    const QImage shown = Grab(report.list->viewport());
    if (const QString grabs = qEnvironmentVariable("RESCUE_SAVE_GRABS"); !grabs.isEmpty())
        shown.save(grabs + "/list-caution-rows.png");

    // The amber inside of the mark's triangle.
    const QImage mark = CResourceImages::Image(CListlPlus::kCautionMarkBitmap).convertToFormat(QImage::Format_ARGB32);
    QPoint amber(-1, -1);
    for (int y = 0; y < mark.height() && amber.x() < 0; ++y)
        for (int x = 0; x < mark.width(); ++x)
            if (const QColor c = mark.pixelColor(x, y); c.red() > 200 && c.green() > 150 && c.blue() < 100) {
                amber = QPoint(x, y);
                break;
            }
    QVERIFY(amber.x() >= 0);
    const std::vector<CNode*> rows = report.Shown();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Case& c = cases[i];
        const int row = int(std::find(rows.begin(), rows.end(), nodes[i]) - rows.begin());
        const QRect name = report.list->CellRect(row, CFileNodeListModel::COLUMN_NAME);
        const QColor atMark = shown.pixelColor(CListlPlus::CautionMarkAt(name) + amber);
        QVERIFY2(Near(atMark, mark.pixelColor(amber)) == (c.reason != nullptr), c.name);
        QCOMPARE(report.list->GetModel()->index(row, 0).data(CFileNodeListModel::CautionRole).toBool(),
                 c.reason != nullptr);
        // The name's first ink, outside the mark: after the mark when there
        // is one, at the cell's start otherwise.
        const QRect markRect = c.reason ? QRect(CListlPlus::CautionMarkAt(name), mark.size()) : QRect();
        int ink = -1;
        for (int x = name.left(); x <= name.right() && ink < 0; ++x)
            for (int y = name.top(); y <= name.bottom(); ++y) {
                const QColor p = shown.pixelColor(x, y);
                if (!markRect.contains(x, y) && std::max({p.red(), p.green(), p.blue()}) < 200) {
                    ink = x;
                    break;
                }
            }
        QVERIFY2(ink >= 0, c.name);
        if (c.reason) QVERIFY2(ink >= CListlPlus::NameLeftAfterCaution(name), c.name);
        else QVERIFY2(ink < name.left() + 4, c.name);
        for (int column = 0; column < CFileNodeListModel::COLUMN_COUNT; ++column) {
            const QVariant tip = report.list->GetModel()->index(row, column).data(Qt::ToolTipRole);
            QCOMPARE(tip.isValid(), c.reason != nullptr);
            if (c.reason) QCOMPARE(tip.toString(), QString::fromLatin1(c.reason));
        }
    }

    // The view shows it where the pointer rests.
    const int row = int(std::find(rows.begin(), rows.end(), nodes[1]) - rows.begin());
    const QPoint at = report.list->CellRect(row, CFileNodeListModel::COLUMN_SIZE).center();
    QHelpEvent help(QEvent::ToolTip, at, report.list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(report.list->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), QString::fromLatin1(kReasonFirstClusterGuessed));
    QToolTip::hideText();
}

void ListlPlusTest::clickOnABoxTicksOnce() {
    Report report;
    const auto nodes = report.Fill({{"a", 1}, {"b", 2}});
    report.Select(0);
    QSignalSpy ticks(report.list, &CListlPlus::itemCheckClicked);
    QTest::mouseClick(report.list->viewport(), Qt::LeftButton, {}, report.list->GetRowGlyphs(1).checkBox.center());
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(ticks[0][0].value<CNode*>(), nodes[1]);
    QCOMPARE(report.list->SelectedRow(), 0);
    // Elsewhere in the row a click selects and ticks nothing.
    QTest::mouseClick(report.list->viewport(), Qt::LeftButton, {}, report.list->CellRect(1, 2).center());
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(report.list->SelectedRow(), 1);
}

void ListlPlusTest::doubleClickOnABoxTicksTwice() {
    Report report;
    report.Fill({{"a", 1}});
    QSignalSpy ticks(report.list, &CListlPlus::itemCheckClicked);
    QSignalSpy opens(report.list, &CListlPlus::openItem);
    const QPoint box = report.list->GetRowGlyphs(0).checkBox.center();
    DoubleClick(report.list->viewport(), box);
    QCOMPARE(ticks.size(), 2);
    QCOMPARE(opens.size(), 0);
}

void ListlPlusTest::doubleClickOnTextOpensOnce() {
    Report report;
    report.Fill({{"a", 1}, {"b", 2}});
    QSignalSpy ticks(report.list, &CListlPlus::itemCheckClicked);
    QSignalSpy opens(report.list, &CListlPlus::openItem);
    DoubleClick(report.list->viewport(), report.list->CellRect(1, 1).center());
    QCOMPARE(opens.size(), 1);
    QCOMPARE(ticks.size(), 0);
    QCOMPARE(report.list->SelectedRow(), 1);
}

void ListlPlusTest::selectNode() {
    UiAssertRecorder checks;
    Report report;
    const auto nodes = report.Fill({{"a", 1}, {"b", 2}, {"c", 3}});
    QVERIFY(report.list->SelectNode(nodes[2]));
    QCOMPARE(report.list->SelectedRow(), 2);
    QCOMPARE(report.list->currentIndex().row(), 2);
    CNode* stranger = report.entries.Add(new FakeProfile("d"));
    QVERIFY(!report.list->SelectNode(stranger));
    QCOMPARE(report.list->SelectedRow(), 2);
    QCOMPARE(checks.Count(), 0);
    QVERIFY(!report.list->SelectNode(nullptr));
    QCOMPARE(checks.Count(), 1);
}

// A worker that reads the entries under the pane's lock, as the thumbnail
// worker does, always finds every entry once, however often the view sorts;
// and the views hear of a new order only once the lock is free.
void ListlPlusTest::sortsHoldThePaneLock() {
    Report report;
    std::vector<std::pair<const char*, int64_t>> files;
    static const char* const kNames[] = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"};
    for (int i = 0; i < 2000; ++i) files.push_back({kNames[i % 10], (i * 7919) % 2003});
    const auto nodes = report.Fill(files);
    std::vector<CNode*> expected = nodes;
    std::sort(expected.begin(), expected.end());

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread worker([&] {
        while (!stop) {
            std::vector<CNode*> seen;
            {
                std::lock_guard guard(report.pane->m_lock);
                seen = report.pane->m_items;
            }
            std::sort(seen.begin(), seen.end());
            if (seen != expected) ++torn;
            ++reads;
        }
    });
    int lockedAtAnnouncement = 0;
    connect(report.list->GetModel(), &QAbstractItemModel::layoutChanged, this, [&] {
        // Another thread can take the lock: the view does not hold it (the
        // worker may, for a moment, so it tries a few times).
        bool free = false;
        for (int attempt = 0; attempt < 100 && !free; ++attempt) {
            free = std::async(std::launch::async, [&] {
                       const bool got = report.pane->m_lock.try_lock();
                       if (got) report.pane->m_lock.unlock();
                       return got;
                   }).get();
        }
        if (!free) ++lockedAtAnnouncement;
    });
    for (int i = 0; i < 40; ++i) report.list->SortByColumn(i % 5);
    while (reads < 50) std::this_thread::yield();
    stop = true;
    worker.join();
    QCOMPARE(torn.load(), 0);
    QCOMPARE(lockedAtAnnouncement, 0);
}

void ListlPlusTest::listEmptiedBeforeItsTreeGoes() {
    Report report;
    auto tree = std::make_unique<ResultTreeBuilder>();
    CNode* docs = tree->Folder(tree->Root(), "Docs");
    std::vector<CNode*> nodes;
    for (int i = 0; i < 50; ++i) nodes.push_back(tree->File(docs, "f.txt", i));
    report.pane->Fill(nodes);
    Grab(report.list->viewport());
    // The pane empties its list, then the tree is freed; painting, a sort
    // and the header find nothing of it.
    report.pane->Fill({});
    tree.reset();
    Grab(report.list->viewport());
    report.list->SortByColumn(1);
    report.list->GetHeader()->OnCheckStateChanged();
    Grab(&report.window);
    QCOMPARE(report.list->GetModel()->rowCount(), 0);
}

GUI_TEST_MAIN(ListlPlusTest)
#include "listlplus_test.moc"

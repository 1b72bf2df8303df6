// The tab strip: where its tabs and close box lie, which view each tab
// shows, what clicks and the close box do and signal, the list style
// buttons over the shown file list pane, the search text handed to the
// file-found page, its colours, and that the views stay the page's.
#include <QSignalSpy>

#include "device/database.h"
#include "gui/support/fakefilelistpane.h"
#include "gui/support/fakefilesearchpage.h"
#include "gui/support/guitest.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/buttonex/buttonex.h"
#include "tools/editplus/editplus.h"
#include "tools/tab/tabctrlplus.h"
#include "tools/uiapi/resourceimages.h"

namespace {

const QColor kSelectedFill(0, 122, 204);
const QColor kHotFill(0, 80, 152);
const QColor kHotCross(144, 144, 144);
const QColor kViewFrame(214, 229, 245);
const QColor kSearchFrame(46, 105, 175);
const QColor kWhite(255, 255, 255);
const QColor kViewColours[] = {QColor(240, 240, 200), QColor(200, 240, 200), QColor(200, 200, 240)};

// As the page places it in the smallest main window: narrower, and the
// search box in the middle would lie over the Search tab.
constexpr int kWidth = 824;
constexpr int kHeight = 200;

QFont CaptionFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    return font;
}

// The strip on a page with its three views, each filled with its own colour,
// and the tabs the page adds after a search.
struct Strip {
    explicit Strip(const QStringList& captions = {"Path", "Type", "Search"}) {
        page.resize(kWidth + 20, kHeight + 20);
        strip = new CTabCtrlPlus(&page);
        strip->setGeometry(10, 10, kWidth, kHeight);
        for (int i = 0; i < 3; ++i) {
            views[i] = std::make_unique<QWidget>();
            QPalette palette;
            palette.setColor(QPalette::Window, kViewColours[i]);
            views[i]->setPalette(palette);
            views[i]->setAutoFillBackground(true);
            strip->AddView(views[i].get());
        }
        for (int i = 0; i < captions.size(); ++i) strip->AddTab(captions[i], std::min(i, 2));
        strip->SelectTab(0);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
    }
    ~Strip() {
        delete strip;
        CDataBase::GetInstance()->m_listStyle = LIST_STYLE_DETAILS;
    }

    [[nodiscard]] QPoint TabCentre(int index) const { return strip->GetTab(index)->GetRect().center(); }
    [[nodiscard]] QPoint CloseCentre(int index) const { return strip->GetTab(index)->GetCloseRect().center(); }
    void Click(const QPoint& at) const { QTest::mouseClick(strip, Qt::LeftButton, {}, at); }
    void Press(const QPoint& at) const { QTest::mousePress(strip, Qt::LeftButton, {}, at); }
    void Release(const QPoint& at) const { QTest::mouseRelease(strip, Qt::LeftButton, {}, at); }
    [[nodiscard]] QColor Pixel(int x, int y) const { return Grab(strip).pixelColor(x, y); }

    // The page's own views: they outlive the page and its strip.
    std::unique_ptr<QWidget> views[3];
    QWidget page;
    CTabCtrlPlus* strip;
};

// An opaque point where two of the buttons' pictures differ.
QPoint DifferingPixel(int a, int b) {
    const QImage first = CResourceImages::Image(a), second = CResourceImages::Image(b);
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QColor a = first.pixelColor(x, y), b = second.pixelColor(x, y);
            if (a.alpha() == 255 && b.alpha() == 255 && !Near(a, b, 30)) return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}

}  // namespace

class TabCtrlPlusTest : public QObject {
    Q_OBJECT

private slots:
    void tabGeometry_data();
    void tabGeometry();
    void setLeftKeepsTheWidthAndMovesTheCloseBox();
    void selectTabShowsOnlyItsViewInTheViewArea();
    void selectTabOfAMissingTabChangesNothing();
    void clickOnAnotherTabSignalsOnce();
    void closeBoxClosesTheTab_data();
    void closeBoxClosesTheTab();
    void releaseOutsideThePressedCloseBoxClosesNothing_data();
    void releaseOutsideThePressedCloseBoxClosesNothing();
    void pressOnATabThenReleaseOnItsCloseBoxClosesNothing();
    void removeTabChecksItsIndex_data();
    void removeTabChecksItsIndex();
    void secondSearchTabIsASecondTab();
    void addTabWithoutItsViewAddsNothing();
    void listStyleButtons();
    void listStyleButtonsWithoutAPane();
    void onSearchTrimsTrailingAsciiBlanks_data();
    void onSearchTrimsTrailingAsciiBlanks();
    void searchButtonSearches();
    void drawsTabsAndFrames();
    void closeBoxColours_data();
    void closeBoxColours();
    void viewsOutliveTheStrip();
    void aViewDeletedFirstIsForgotten();
};

// Path and Type are 85 wide, Type starting a pixel inside Path; Search is as
// wide as its caption plus 50, its close box at its right end.
void TabCtrlPlusTest::tabGeometry_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("closable");
    const int search = QFontMetrics(CaptionFont()).horizontalAdvance(QStringLiteral("Search")) + 50;
    QTest::newRow("Path") << 0 << 0 << 85 << false;
    QTest::newRow("Type") << 1 << 84 << 85 << false;
    QTest::newRow("Search") << 2 << 169 << search << true;
}

void TabCtrlPlusTest::tabGeometry() {
    QFETCH(int, index);
    QFETCH(int, left);
    QFETCH(int, width);
    QFETCH(bool, closable);
    Strip s;
    const CTabItem* tab = s.strip->GetTab(index);
    QVERIFY(tab);
    QCOMPARE(tab->GetRect(), QRect(left, 0, width, 21));
    QCOMPARE(tab->GetWidth(), width);
    QCOMPARE(tab->IsClosable(), closable);
    // {r - 20, 0, r, 21} shrunk by one on every side, then two to the left.
    const int right = left + width;
    QCOMPARE(tab->GetCloseRect(), QRect(right - 21, 1, 18, 19));
    QCOMPARE(tab->HitClose(tab->GetCloseRect().center()), closable);
    QVERIFY(tab->HitTab(QPoint(left, 0)));
    QVERIFY(tab->HitTab(QPoint(right - 1, 20)));
    QVERIFY(!tab->HitTab(QPoint(right, 10)));
    QVERIFY(!tab->HitTab(QPoint(left + 5, 21)));
}

void TabCtrlPlusTest::setLeftKeepsTheWidthAndMovesTheCloseBox() {
    CTabItem tab(QRect(0, 0, 100, 21), QStringLiteral("Search"), nullptr, true);
    tab.SetLeft(40);
    QCOMPARE(tab.GetRect(), QRect(40, 0, 100, 21));
    QCOMPARE(tab.GetCloseRect(), QRect(119, 1, 18, 19));
    QVERIFY(tab.HitClose(QPoint(119, 1)));
    QVERIFY(tab.HitClose(QPoint(136, 19)));
    QVERIFY(!tab.HitClose(QPoint(137, 10)));
    QVERIFY(!tab.HitClose(QPoint(118, 10)));
    CTabItem plain(QRect(0, 0, 100, 21), QStringLiteral("Path"), nullptr, false);
    QVERIFY(!plain.HitClose(plain.GetCloseRect().center()));
}

void TabCtrlPlusTest::selectTabShowsOnlyItsViewInTheViewArea() {
    Strip s;
    for (int selected = 0; selected < 3; ++selected) {
        s.strip->SelectTab(selected);
        QCOMPARE(s.strip->GetSelectedTab(), selected);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(s.views[i]->isVisible(), i == selected);
            QCOMPARE(s.views[i]->geometry(), i == selected ? QRect(1, 21, kWidth - 2, kHeight - 22) : QRect());
        }
    }
    // The view follows the strip's size.
    s.strip->resize(400, 150);
    QCOMPARE(s.views[2]->geometry(), QRect(1, 21, 398, 128));
}

void TabCtrlPlusTest::selectTabOfAMissingTabChangesNothing() {
    UiAssertRecorder checks;
    Strip s;
    s.strip->SelectTab(1);
    for (int index : {-1, 3}) s.strip->SelectTab(index);
    QCOMPARE(checks.Count(), 2);
    QCOMPARE(s.strip->GetSelectedTab(), 1);
    QVERIFY(s.views[1]->isVisible());
}

void TabCtrlPlusTest::clickOnAnotherTabSignalsOnce() {
    Strip s;
    QSignalSpy changed(s.strip, &CTabCtrlPlus::resultTabChanged);
    s.Click(s.TabCentre(1));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.strip->GetSelectedTab(), 1);
    QVERIFY(s.views[1]->isVisible());
    // The selected tab again: nothing.
    s.Click(s.TabCentre(1));
    QCOMPARE(changed.count(), 1);
    // Right of every tab: nothing.
    s.Click(QPoint(280, 10));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.strip->GetSelectedTab(), 1);
    s.Click(s.TabCentre(0));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(s.strip->GetSelectedTab(), 0);
}

void TabCtrlPlusTest::closeBoxClosesTheTab_data() {
    QTest::addColumn<int>("selected");
    QTest::newRow("Search selected") << 2;
    QTest::newRow("Path selected") << 0;
}

void TabCtrlPlusTest::closeBoxClosesTheTab() {
    QFETCH(int, selected);
    Strip s;
    s.strip->SelectTab(selected);
    s.strip->GetSearchEdit()->setText(QStringLiteral("holiday"));
    QSignalSpy changed(s.strip, &CTabCtrlPlus::resultTabChanged);
    const QPoint close = s.CloseCentre(2);
    s.Press(close);
    QVERIFY(s.strip->GetTab(2)->IsCloseHot());
    QCOMPARE(changed.count(), 0);
    s.Release(close);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.strip->GetTabCount(), 2);
    QCOMPARE(s.strip->GetSelectedTab(), 0);
    QVERIFY(s.strip->GetSearchEdit()->text().isEmpty());
    QVERIFY(s.views[0]->isVisible());
    // The Search view stays the strip's to show again, hidden.
    QVERIFY(!s.views[2]->isVisible());
    QCOMPARE(s.views[2]->parentWidget(), s.strip);
    s.strip->AddTab(QStringLiteral("Search"), 2);
    QCOMPARE(s.strip->GetTab(2)->GetView(), s.views[2].get());
}

// Where the button comes up after a press in the Search tab's close box.
void TabCtrlPlusTest::releaseOutsideThePressedCloseBoxClosesNothing_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("far outside") << "far";
    QTest::newRow("on the tab's caption") << "caption";
    QTest::newRow("just left of the box") << "left of box";
    QTest::newRow("in another tab's close box") << "other box";
}

void TabCtrlPlusTest::releaseOutsideThePressedCloseBoxClosesNothing() {
    QFETCH(QString, where);
    Strip s({"Path", "Type", "Search", "Search"});
    s.strip->SelectTab(2);
    s.strip->GetSearchEdit()->setText(QStringLiteral("holiday"));
    const QRect tab = s.strip->GetTab(2)->GetRect();
    const QRect close = s.strip->GetTab(2)->GetCloseRect();
    QPoint release(300, 150);
    if (where == "caption") release = QPoint(tab.left() + 25, 10);
    if (where == "left of box") release = QPoint(close.left() - 1, close.center().y());
    if (where == "other box") release = s.CloseCentre(3);
    QSignalSpy changed(s.strip, &CTabCtrlPlus::resultTabChanged);
    s.Press(close.center());
    s.Release(release);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(s.strip->GetTabCount(), 4);
    QCOMPARE(s.strip->GetSelectedTab(), 2);
    QCOMPARE(s.strip->GetSearchEdit()->text(), QStringLiteral("holiday"));
    QVERIFY(!s.strip->GetTab(2)->IsCloseHot());
    QVERIFY(!s.strip->GetTab(3)->IsCloseHot());
}

// A press that selected a tab holds no close box: its release closes nothing.
void TabCtrlPlusTest::pressOnATabThenReleaseOnItsCloseBoxClosesNothing() {
    Strip s;
    QSignalSpy changed(s.strip, &CTabCtrlPlus::resultTabChanged);
    s.Press(QPoint(s.strip->GetTab(2)->GetRect().left() + 5, 10));
    QCOMPARE(changed.count(), 1);
    s.Release(s.CloseCentre(2));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.strip->GetTabCount(), 3);
    QCOMPARE(s.strip->GetSelectedTab(), 2);
}

void TabCtrlPlusTest::removeTabChecksItsIndex_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("checks");
    QTest::newRow("first tab") << 0 << 3 << 1 << 1;
    QTest::newRow("negative") << -1 << 3 << 1 << 1;
    QTest::newRow("one past the last") << 3 << 3 << 1 << 1;
    QTest::newRow("the selected second") << 1 << 2 << 0 << 0;
    QTest::newRow("the last") << 2 << 2 << 0 << 0;
}

// The index is checked in every build, not only where assertions stop.
void TabCtrlPlusTest::removeTabChecksItsIndex() {
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, checks);
    UiAssertRecorder recorder;
    Strip s;
    s.strip->SelectTab(1);
    QCOMPARE(s.strip->RemoveTab(index), checks == 0);
    QCOMPARE(recorder.Count(), checks);
    QCOMPARE(s.strip->GetTabCount(), count);
    QCOMPARE(s.strip->GetSelectedTab(), selected);
    // The tabs are laid out again from x = 0.
    QCOMPARE(s.strip->GetTab(1)->GetRect().left(), 84);
}

// The strip does not look for a Search tab already there.
void TabCtrlPlusTest::secondSearchTabIsASecondTab() {
    Strip s;
    s.strip->AddTab(QStringLiteral("Search"), 2);
    QCOMPARE(s.strip->GetTabCount(), 4);
    const CTabItem* first = s.strip->GetTab(2);
    const CTabItem* second = s.strip->GetTab(3);
    QVERIFY(second->IsClosable());
    // Every tab after the first starts a pixel before the sum of the widths
    // before it.
    const int before = 85 + 85 + first->GetWidth();
    QCOMPARE(first->GetRect().left(), 85 + 85 - 1);
    QCOMPARE(second->GetRect(), QRect(before - 1, 0, first->GetWidth(), 21));
}

void TabCtrlPlusTest::addTabWithoutItsViewAddsNothing() {
    UiAssertRecorder checks;
    Strip s({"Path"});
    s.strip->AddTab(QStringLiteral("Type"), 3);
    s.strip->AddTab(QStringLiteral("Type"), -1);
    s.strip->AddView(nullptr);
    QCOMPARE(checks.Count(), 3);
    QCOMPARE(s.strip->GetTabCount(), 1);
}

void TabCtrlPlusTest::listStyleButtons() {
    const QPoint sample = DifferingPixel(188, 189);
    QVERIFY(sample.x() >= 0);
    Strip s;
    FakeFileListPane pane;
    CButtonEx* details = s.strip->GetDetailsButton();
    CButtonEx* thumbnails = s.strip->GetThumbnailsButton();
    CDataBase* db = CDataBase::GetInstance();
    QCOMPARE(details->geometry(), QRect(kWidth - 100, 0, 27, 17));
    QCOMPARE(thumbnails->geometry(), QRect(kWidth - 126, 0, 26, 17));
    // At start details is the style in use: its button is the disabled one,
    // showing its disabled picture, and clicking it does nothing.
    QVERIFY(!details->isEnabled());
    QVERIFY(thumbnails->isEnabled());
    QCOMPARE_COLOUR(Grab(details).pixelColor(sample), CResourceImages::Image(189).pixelColor(sample));
    QTest::mouseClick(details, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(pane.m_shownViews.empty());

    QTest::mouseClick(thumbnails, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(db->m_listStyle, LIST_STYLE_THUMBNAILS);
    QVERIFY(!thumbnails->isEnabled());
    QVERIFY(details->isEnabled());
    QCOMPARE(pane.m_shownViews, std::vector<ListStyle>{LIST_STYLE_THUMBNAILS});

    QTest::mouseClick(details, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(db->m_listStyle, LIST_STYLE_DETAILS);
    QVERIFY(thumbnails->isEnabled());
    QVERIFY(!details->isEnabled());
    QCOMPARE(pane.m_shownViews, (std::vector<ListStyle>{LIST_STYLE_THUMBNAILS, LIST_STYLE_DETAILS}));
}

// Before the page has shown a list the style is still kept.
void TabCtrlPlusTest::listStyleButtonsWithoutAPane() {
    Strip s;
    QVERIFY(!GetFileListPane());
    s.strip->OnViewThumbnails();
    QCOMPARE(CDataBase::GetInstance()->m_listStyle, LIST_STYLE_THUMBNAILS);
    s.strip->OnViewDetails();
    QCOMPARE(CDataBase::GetInstance()->m_listStyle, LIST_STYLE_DETAILS);
}

void TabCtrlPlusTest::onSearchTrimsTrailingAsciiBlanks_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("passed");
    QTest::newRow("blanks both sides") << "  abc  " << QByteArray("  abc");
    QTest::newRow("blanks only") << "   " << QByteArray("");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("inner blank kept") << "a b" << QByteArray("a b");
    QTest::newRow("trailing tab") << "a.*\t " << QByteArray("a.*");
    QTest::newRow("ideographic space kept") << QString::fromUtf8("\xe5\x86\x99\xe7\x9c\x9f\xe3\x80\x80")
                                            << QByteArray("\xe5\x86\x99\xe7\x9c\x9f\xe3\x80\x80");
    QTest::newRow("no-break space kept") << QString::fromUtf8("x\xc2\xa0") << QByteArray("x\xc2\xa0");
}

void TabCtrlPlusTest::onSearchTrimsTrailingAsciiBlanks() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, passed);
    Strip s;
    FakeFileSearchPage page;
    s.strip->GetSearchEdit()->setText(typed);
    s.strip->OnSearch();
    QCOMPARE(page.m_patterns, std::vector<std::string>{passed.toStdString()});
    // The box keeps what was typed.
    QCOMPARE(s.strip->GetSearchEdit()->text(), typed);
}

void TabCtrlPlusTest::searchButtonSearches() {
    Strip s;
    const int middle = kWidth / 2;
    QCOMPARE(s.strip->GetSearchEdit()->geometry(), QRect(middle - 100, 1, 200, 14));
    QCOMPARE(s.strip->GetSearchButton()->geometry(), QRect(middle + 110, 2, 18, 15));
    s.strip->GetSearchEdit()->setText(QStringLiteral("jpg "));
    {
        FakeFileSearchPage page;
        QTest::mouseClick(s.strip->GetSearchButton(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(page.m_patterns, std::vector<std::string>{"jpg"});
    }
    // No file-found page registered: nothing to call.
    QVERIFY(!GetFileSearchPage());
    s.strip->OnSearch();
}

void TabCtrlPlusTest::drawsTabsAndFrames() {
    Strip s;
    s.strip->SelectTab(1);
    const QImage image = Grab(s.strip);
    const QRect type = s.strip->GetTab(1)->GetRect();
    // The selected tab is filled down to and over the frame's top row.
    QCOMPARE_COLOUR(image.pixelColor(type.left() + 3, 2), kSelectedFill);
    QCOMPARE_COLOUR(image.pixelColor(type.right(), 20), kSelectedFill);
    // The others are not filled.
    QCOMPARE_COLOUR(image.pixelColor(5, 2), kWhite);
    QCOMPARE_COLOUR(image.pixelColor(s.strip->GetTab(2)->GetRect().left() + 3, 2), kWhite);
    // The frame around the view area, and the view inside it.
    QCOMPARE_COLOUR(image.pixelColor(5, 20), kViewFrame);
    QCOMPARE_COLOUR(image.pixelColor(kWidth - 40, 20), kViewFrame);
    QCOMPARE_COLOUR(image.pixelColor(0, 100), kViewFrame);
    QCOMPARE_COLOUR(image.pixelColor(kWidth - 1, 100), kViewFrame);
    QCOMPARE_COLOUR(image.pixelColor(100, kHeight - 1), kViewFrame);
    QCOMPARE_COLOUR(image.pixelColor(1, 21), kViewColours[1]);
    QCOMPARE_COLOUR(image.pixelColor(kWidth - 2, kHeight - 2), kViewColours[1]);
    // The search box's frame: its top row and its sides.
    const int middle = kWidth / 2;
    QCOMPARE_COLOUR(image.pixelColor(middle, 0), kSearchFrame);
    QCOMPARE_COLOUR(image.pixelColor(middle - 101, 8), kSearchFrame);
    QCOMPARE_COLOUR(image.pixelColor(middle + 100, 8), kSearchFrame);
    QCOMPARE_COLOUR(image.pixelColor(middle + 102, 8), kWhite);
}

// The box's frame corner and the middle of its cross, by whether the Search
// tab is selected and its box held down.
void TabCtrlPlusTest::closeBoxColours_data() {
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("hot");
    QTest::addColumn<QColor>("frame");
    QTest::addColumn<QColor>("cross");
    QTest::newRow("selected") << true << false << kSelectedFill << kWhite;
    QTest::newRow("selected, held") << true << true << kHotFill << kHotCross;
    // White on white: the box shows on the selected tab only, until pressed.
    QTest::newRow("not selected") << false << false << kWhite << kWhite;
    QTest::newRow("not selected, held") << false << true << kHotFill << kHotCross;
}

void TabCtrlPlusTest::closeBoxColours() {
    QFETCH(bool, selected);
    QFETCH(bool, hot);
    QFETCH(QColor, frame);
    QFETCH(QColor, cross);
    Strip s;
    s.strip->SelectTab(selected ? 2 : 0);
    const QRect close = s.strip->GetTab(2)->GetCloseRect();
    if (hot) s.Press(close.center());
    const QImage image = Grab(s.strip);
    // The frame is the box less two rows above and below.
    QCOMPARE_COLOUR(image.pixelColor(close.left() + 1, close.top() + 2), frame);
    QCOMPARE_COLOUR(image.pixelColor(close.right() - 1, close.bottom() - 2), frame);
    QCOMPARE_COLOUR(image.pixelColor(close.left() + 1, close.top() + 1), selected ? kSelectedFill : kWhite);
    // The arms cross in the box's middle, six pixels in from its corners.
    const int x = close.left() + close.width() / 2;
    const int y = close.top() + close.height() / 2;
    QCOMPARE_COLOUR(image.pixelColor(x, y), cross);
    QCOMPARE_COLOUR(image.pixelColor(close.left() + 7, close.top() + 7), cross);
    QCOMPARE_COLOUR(image.pixelColor(close.left() + 2, y), frame);
    if (hot) {
        s.Release(QPoint(300, 150));
        QCOMPARE_COLOUR(Grab(s.strip).pixelColor(close.left() + 1, close.top() + 2),
                        selected ? kSelectedFill : kWhite);
    }
}

// The strip gives the page's views back when it goes.
void TabCtrlPlusTest::viewsOutliveTheStrip() {
    QWidget page;
    auto* strip = new CTabCtrlPlus(&page);
    QPointer<QWidget> view = new QWidget;
    strip->AddView(view);
    strip->AddTab(QStringLiteral("Path"), 0);
    strip->SelectTab(0);
    QCOMPARE(view->parentWidget(), strip);
    delete strip;
    QVERIFY(view);
    QVERIFY(!view->parentWidget());
    QVERIFY(view->isHidden());
    delete view;
}

void TabCtrlPlusTest::aViewDeletedFirstIsForgotten() {
    Strip s;
    s.strip->SelectTab(1);
    s.views[1].reset();
    QCOMPARE(s.strip->GetTab(1)->GetView(), nullptr);
    s.strip->SelectTab(0);
    s.strip->SelectTab(1);
    s.strip->resize(300, 100);
    QCOMPARE(s.strip->GetSelectedTab(), 1);
    QVERIFY(!s.views[0]->isVisible());
    QCOMPARE(s.views[0]->geometry(), QRect());
}

GUI_TEST_MAIN(TabCtrlPlusTest)
#include "tabctrlplus_test.moc"

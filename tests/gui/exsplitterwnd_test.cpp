// The splitter of the result browser: the tree column starts 260 wide, a
// drag that ends outside [200, 400] is put back inside, a resize keeps the
// tree's width, and the bar is white with a light-blue line. Above a share
// width, the tree keeps its share of a wider splitter instead.
#include <QMouseEvent>

#include "gui/support/guitest.h"
#include "tools/exsplitterwnd/exsplitterwnd.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kLine(214, 229, 245);

struct Splitter {
    // shareAbove: 0 keeps the tree's pixels at every width.
    explicit Splitter(int width = 900, int shareAbove = 0) {
        window.resize(width, 300);
        splitter = new CExSplitterWnd(&window);
        splitter->setGeometry(window.rect());
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        splitter->SetColumnLayout(0, 260, 200, 400);
        splitter->SetShareAbove(shareAbove);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Drags the bar so the tree column would be `width` wide, then lets go.
    void Drag(int width) {
        QSplitterHandle* bar = splitter->handle(1);
        const QPoint grip(3, 100);
        const QPoint to(grip.x() + width - splitter->GetColumnWidth(0), grip.y());
        auto send = [bar](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(bar, &event);
        };
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        QCOMPARE(splitter->GetColumnWidth(0), width);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    [[nodiscard]] QColor Pixel(int x) const { return Grab(splitter).pixelColor(x, 150); }

    QWidget window;
    CExSplitterWnd* splitter;
};

}  // namespace

class ExSplitterWndTest : public QObject {
    Q_OBJECT

private slots:
    void startsAtTheIdealWidth();
    void dragEndsInsideTheRange_data();
    void dragEndsInsideTheRange();
    void resizeKeepsTheTreeWidth();
    void fixedRightPaneKeepsItsWidth();
    void barIsWhiteWithALine();
    void lineFollowsTheDrag();
    void aWiderSplitterGivesTheTreeItsShare_data();
    void aWiderSplitterGivesTheTreeItsShare();
    void aDragInAWideSplitterKeepsItsShare_data();
    void aDragInAWideSplitterKeepsItsShare();
};

void ExSplitterWndTest::startsAtTheIdealWidth() {
    Splitter s;
    QCOMPARE(s.splitter->GetColumnWidth(0), 260);
    QCOMPARE(s.splitter->GetColumnWidth(1), 900 - 260 - CExSplitterWnd::kBarWidth);
    QCOMPARE(s.splitter->GetGap(), CExSplitterWnd::kBarWidth);
}

void ExSplitterWndTest::dragEndsInsideTheRange_data() {
    QTest::addColumn<int>("dragTo");
    QTest::addColumn<int>("endsAt");
    QTest::newRow("below the minimum") << 150 << 200;
    QTest::newRow("above the maximum") << 500 << 400;
    QTest::newRow("inside") << 300 << 300;
    QTest::newRow("at the maximum") << 400 << 400;
    QTest::newRow("at the minimum") << 200 << 200;
}

void ExSplitterWndTest::dragEndsInsideTheRange() {
    QFETCH(int, dragTo);
    QFETCH(int, endsAt);
    Splitter s;
    s.Drag(dragTo);
    QCOMPARE(s.splitter->GetColumnWidth(0), endsAt);
    QCOMPARE(s.splitter->GetKeptWidth(), dragTo);
}

void ExSplitterWndTest::resizeKeepsTheTreeWidth() {
    Splitter s;
    for (int width : {1200, 700, 500}) {
        s.splitter->resize(width, 300);
        QCOMPARE(s.splitter->GetColumnWidth(0), 260);
    }
    s.Drag(330);
    s.splitter->resize(1000, 300);
    QCOMPARE(s.splitter->GetColumnWidth(0), 330);
}

void ExSplitterWndTest::fixedRightPaneKeepsItsWidth() {
    QWidget window;
    window.resize(900, 300);
    auto* splitter = new CExSplitterWnd(&window);
    splitter->setGeometry(window.rect());
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    splitter->SetColumnLayout(1, 260, 200, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(splitter->GetColumnWidth(1), 260);
    splitter->resize(1200, 300);
    QCOMPARE(splitter->GetColumnWidth(1), 260);
}

void ExSplitterWndTest::barIsWhiteWithALine() {
    Splitter s;
    // The tree ends at 259; the bar is 260 to 266 with its line at 261-262.
    QCOMPARE_COLOUR(s.Pixel(260), kWhite);
    QCOMPARE_COLOUR(s.Pixel(261), kLine);
    QCOMPARE_COLOUR(s.Pixel(262), kLine);
    QCOMPARE_COLOUR(s.Pixel(263), kWhite);
    QCOMPARE_COLOUR(s.Pixel(266), kWhite);
}

void ExSplitterWndTest::lineFollowsTheDrag() {
    Splitter s;
    s.Drag(300);
    QCOMPARE_COLOUR(s.Pixel(301), kWhite);
    QCOMPARE_COLOUR(s.Pixel(302), kLine);
    QCOMPARE_COLOUR(s.Pixel(303), kWhite);
    // Let go at 150: the tree is 200 wide and the line 2 past it.
    s.Drag(150);
    QCOMPARE(s.splitter->GetColumnWidth(0), 200);
    QCOMPARE_COLOUR(s.Pixel(202), kLine);
    QCOMPARE_COLOUR(s.Pixel(203), kWhite);
}

void ExSplitterWndTest::aWiderSplitterGivesTheTreeItsShare_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("tree");
    // At the share width and below, the pixels of the plain layout.
    QTest::newRow("narrower") << 700 << 260;
    QTest::newRow("at the share width") << 824 << 260;
    QTest::newRow("twice as wide") << 1648 << 520;
    QTest::newRow("a 1920 window's browser") << 1914 << 604;
}

void ExSplitterWndTest::aWiderSplitterGivesTheTreeItsShare() {
    QFETCH(int, width);
    QFETCH(int, tree);
    // Made at 824 and then resized, or made at its width: the same.
    for (bool resized : {false, true}) {
        Splitter s(resized ? 824 : width, 824);
        if (resized) s.splitter->resize(width, 300);
        QCOMPARE(s.splitter->GetColumnWidth(0), tree);
        // The line stays on the bar, one pixel past the tree.
        QCOMPARE_COLOUR(s.Pixel(tree), kWhite);
        QCOMPARE_COLOUR(s.Pixel(tree + 1), kLine);
        QCOMPARE_COLOUR(s.Pixel(tree + 3), kWhite);
    }
}

void ExSplitterWndTest::aDragInAWideSplitterKeepsItsShare_data() {
    QTest::addColumn<int>("dragTo");
    QTest::addColumn<int>("endsAt");   // at 1648, twice the share width
    QTest::addColumn<int>("narrowed");  // back at 824
    QTest::newRow("inside") << 600 << 600 << 300;
    // The minimum stays in pixels; narrower again, the tree keeps it.
    QTest::newRow("below the minimum") << 150 << 200 << 200;
    QTest::newRow("narrow but above the minimum") << 300 << 300 << 200;
    // The maximum grows with the width.
    QTest::newRow("above the maximum") << 1000 << 800 << 400;
}

void ExSplitterWndTest::aDragInAWideSplitterKeepsItsShare() {
    QFETCH(int, dragTo);
    QFETCH(int, endsAt);
    QFETCH(int, narrowed);
    Splitter s(1648, 824);
    s.Drag(dragTo);
    QCOMPARE(s.splitter->GetColumnWidth(0), endsAt);
    QCOMPARE_COLOUR(s.Pixel(endsAt + 2), kLine);
    QCOMPARE_COLOUR(s.Pixel(endsAt + 3), kWhite);
    s.splitter->resize(824, 300);
    QCOMPARE(s.splitter->GetColumnWidth(0), narrowed);
    QCOMPARE_COLOUR(s.Pixel(narrowed + 2), kLine);
    s.splitter->resize(1648, 300);
    QCOMPARE(s.splitter->GetColumnWidth(0), std::max(endsAt, 200));
}

GUI_TEST_MAIN(ExSplitterWndTest)
#include "exsplitterwnd_test.moc"

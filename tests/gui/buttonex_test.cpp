// The picture button: which bitmap each state shows (read back by pixel),
// hover by the pointer, its size, its click, and the off-screen buffer.
#include <QEnterEvent>
#include <QPainter>
#include <QSignalSpy>

#include "gui/support/guitest.h"
#include "gui/support/uiassertrecorder.h"
#include "tools/buttonex/buttonex.h"
#include "tools/buttonex/memdcbuffer.h"
#include "tools/uiapi/resourceimages.h"

namespace {

// Four pictures that differ at (6, 10): OK (filled blue), OK hover (lighter
// blue), Back (white), Prev disabled (pale grey).
constexpr int kNormal = 304;
constexpr int kHover = 303;
constexpr int kPressed = 131;
constexpr int kDisabled = 271;
const QPoint kSample(6, 10);

QColor SourceColour(int id) { return CResourceImages::Image(id).pixelColor(kSample); }

// What the window system does when the pointer enters or leaves a widget.
void Enter(QWidget* w) {
    w->setAttribute(Qt::WA_UnderMouse, true);
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &event);
}

void Leave(QWidget* w) {
    w->setAttribute(Qt::WA_UnderMouse, false);
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

QColor Shown(CButtonEx* button) { return Grab(button).pixelColor(kSample); }

}  // namespace

class ButtonExTest : public QObject {
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void hoverFollowsThePointerFromButtonToButton();
    void hoverWithoutThePointerIsNotDrawn();
    void losingTheFocusDropsHover();
    void sizeToBitmapTakesTheNormalSize();
    void oneClickGivesOneClicked();
    void missingBitmapsFallBackToNormal();
    void emptyNormalBitmapDrawsNothing();
    void bufferIsCopiedToItsTargetWhenItGoes();
};

// Which pictures the button has: H hover, P pressed, D disabled.
void ButtonExTest::stateTable_data() {
    QTest::addColumn<QString>("bitmaps");
    QTest::addColumn<bool>("down");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<int>("expected");
    //                                            bitmaps  down    enabled  hover    shows
    QTest::newRow("normal") << "HPD" << false << true << false << kNormal;
    QTest::newRow("hover") << "HPD" << false << true << true << kHover;
    QTest::newRow("hover, no hover bitmap") << "PD" << false << true << true << kNormal;
    QTest::newRow("pressed") << "HPD" << true << true << false << kPressed;
    QTest::newRow("pressed under the pointer") << "HPD" << true << true << true << kPressed;
    QTest::newRow("pressed, no pressed bitmap") << "HD" << true << true << false << kNormal;
    QTest::newRow("pressed, no pressed bitmap, hover") << "HD" << true << true << true << kHover;
    QTest::newRow("disabled") << "HPD" << false << false << false << kDisabled;
    QTest::newRow("disabled, no disabled bitmap") << "HP" << false << false << false << kNormal;
    QTest::newRow("no pictures but normal, pressed") << "" << true << true << true << kNormal;
}

void ButtonExTest::stateTable() {
    QFETCH(QString, bitmaps);
    QFETCH(bool, down);
    QFETCH(bool, enabled);
    QFETCH(bool, hover);
    QFETCH(int, expected);
    QWidget parent;
    CButtonEx button(kNormal, bitmaps.contains('H') ? kHover : 0, bitmaps.contains('P') ? kPressed : 0,
                     bitmaps.contains('D') ? kDisabled : 0, &parent);
    if (hover) Enter(&button);
    button.setDown(down);
    button.setEnabled(enabled);
    QCOMPARE_COLOUR(Shown(&button), SourceColour(expected));
}

void ButtonExTest::hoverFollowsThePointerFromButtonToButton() {
    QWidget window;
    window.resize(300, 100);
    CButtonEx first(kNormal, kHover, kNormal, 0, &window);
    CButtonEx second(kNormal, kHover, kNormal, 0, &window);
    first.SizeToBitmap(10, 10);
    second.SizeToBitmap(150, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(&window, QPoint(5, 80));
    QTest::mouseMove(&first, QPoint(20, 10));
    QVERIFY(first.IsHovering());
    QCOMPARE_COLOUR(Shown(&first), SourceColour(kHover));
    QCOMPARE_COLOUR(Shown(&second), SourceColour(kNormal));

    QTest::mouseMove(&second, QPoint(20, 10));
    QVERIFY(!first.IsHovering());
    QVERIFY(second.IsHovering());
    QCOMPARE_COLOUR(Shown(&first), SourceColour(kNormal));
    QCOMPARE_COLOUR(Shown(&second), SourceColour(kHover));

    QTest::mouseMove(&window, QPoint(5, 80));
    QVERIFY(!second.IsHovering());
    QCOMPARE_COLOUR(Shown(&second), SourceColour(kNormal));
}

// A leave that never arrived: the flag is still set, the pointer is gone.
void ButtonExTest::hoverWithoutThePointerIsNotDrawn() {
    QWidget parent;
    CButtonEx button(kNormal, kHover, kNormal, 0, &parent);
    Enter(&button);
    QCOMPARE_COLOUR(Shown(&button), SourceColour(kHover));
    button.setAttribute(Qt::WA_UnderMouse, false);
    QVERIFY(button.IsHovering());
    QCOMPARE_COLOUR(Shown(&button), SourceColour(kNormal));
    Leave(&button);
    QVERIFY(!button.IsHovering());
}

void ButtonExTest::losingTheFocusDropsHover() {
    QWidget window;
    CButtonEx button(kNormal, kHover, kNormal, 0, &window);
    CButtonEx other(kNormal, kHover, kNormal, 0, &window);
    other.move(100, 0);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button.setFocus();
    QVERIFY(button.hasFocus());
    Enter(&button);
    QVERIFY(button.IsHovering());
    other.setFocus();
    QVERIFY(!button.IsHovering());
    QCOMPARE_COLOUR(Shown(&button), SourceColour(kNormal));
}

void ButtonExTest::sizeToBitmapTakesTheNormalSize() {
    QWidget parent;
    CButtonEx button(132, 133, 132, 0, &parent);
    QCOMPARE(button.size(), QSize(114, 28));
    QCOMPARE(button.sizeHint(), QSize(114, 28));
    button.resize(10, 10);
    button.SizeToBitmap(40, 25);
    QCOMPARE(button.geometry(), QRect(40, 25, 114, 28));
}

void ButtonExTest::oneClickGivesOneClicked() {
    QWidget window;
    CButtonEx button(kNormal, kHover, kNormal, 0, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(!button.isDown());
    // A press released outside is no click.
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QCOMPARE(clicked.count(), 1);
}

void ButtonExTest::missingBitmapsFallBackToNormal() {
    QWidget parent;
    // 9999 names no picture: that state is empty, as if 0 were given.
    CButtonEx button(kNormal, 9999, 0, 9999, &parent);
    Enter(&button);
    QCOMPARE_COLOUR(Shown(&button), SourceColour(kNormal));
    button.setDown(true);
    QCOMPARE_COLOUR(Shown(&button), SourceColour(kNormal));
    button.setDown(false);
    button.setEnabled(false);
    QCOMPARE_COLOUR(Shown(&button), SourceColour(kNormal));
}

void ButtonExTest::emptyNormalBitmapDrawsNothing() {
    UiAssertRecorder checks;
    QWidget parent;
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    parent.resize(50, 50);
    CButtonEx button(0, kHover, kPressed, 0, &parent);
    QCOMPARE(checks.Count(), 1);
    QCOMPARE(button.size(), QSize(0, 0));
    button.SizeToBitmap(5, 5);
    QCOMPARE(button.size(), QSize(0, 0));
    // Even at some size it paints nothing of its own.
    button.setGeometry(5, 5, 20, 20);
    const QImage shown = Grab(&parent);
    QCOMPARE_COLOUR(shown.pixelColor(10, 10), QColor(10, 200, 30));
}

void ButtonExTest::bufferIsCopiedToItsTargetWhenItGoes() {
    QImage target(60, 40, QImage::Format_ARGB32);
    target.fill(Qt::black);
    {
        QPainter painter(&target);
        {
            CMemDCBuffer buffer(painter, 50, 30);
            buffer.Painter().fillRect(0, 0, 50, 30, Qt::white);
            buffer.Painter().fillRect(10, 10, 5, 5, QColor(171, 183, 211));
            // Nothing reaches the target before the buffer goes.
            QCOMPARE_COLOUR(target.pixelColor(0, 0), QColor(Qt::black));
        }
    }
    QCOMPARE_COLOUR(target.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE_COLOUR(target.pixelColor(12, 12), QColor(171, 183, 211));
    QCOMPARE_COLOUR(target.pixelColor(49, 29), QColor(Qt::white));
    QCOMPARE_COLOUR(target.pixelColor(55, 35), QColor(Qt::black));  // outside its size
}

GUI_TEST_MAIN(ButtonExTest)
#include "buttonex_test.moc"

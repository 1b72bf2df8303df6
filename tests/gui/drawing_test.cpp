// The shared drawing helpers, read back pixel by pixel.
#include <QPainter>

#include "gui/support/guitest.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"

namespace {

QImage Canvas(int w, int h, const QColor& fill) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

}  // namespace

class DrawingTest : public QObject {
    Q_OBJECT

private slots:
    void gradientRunsFromEdgeToEdge_data();
    void gradientRunsFromEdgeToEdge();
    void gradientOfEqualColoursIsSolid();
    void gradientNeedsAnActivePainter();
    void bitmapIsCopiedUnscaled();
    void transparentColourShowsTheBackground();
    void keyedPicturesLookTheSameEitherWay();
};

void DrawingTest::gradientRunsFromEdgeToEdge_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("horizontal") << int(GRADIENT_FILL_RECT_H);
    QTest::newRow("vertical") << int(GRADIENT_FILL_RECT_V);
}

void DrawingTest::gradientRunsFromEdgeToEdge() {
    QFETCH(int, mode);
    const QColor from(236, 245, 255);
    const QColor to(40, 80, 200);
    QImage image = Canvas(120, 120, Qt::black);
    {
        QPainter p(&image);
        QVERIFY(DrawGradient(p, QRect(10, 20, 100, 80), GradientMode(mode), from, to));
    }
    const bool horizontal = mode == GRADIENT_FILL_RECT_H;
    // First and last column (or row) of the rectangle, sampled across it.
    const QPoint first = horizontal ? QPoint(10, 60) : QPoint(60, 20);
    const QPoint last = horizontal ? QPoint(109, 60) : QPoint(60, 99);
    const QPoint firstOther = horizontal ? QPoint(10, 99) : QPoint(109, 20);
    QCOMPARE_COLOUR(image.pixelColor(first), from);
    QCOMPARE_COLOUR(image.pixelColor(firstOther), from);
    QVERIFY(Near(image.pixelColor(last), to, 4));
    // Half way is half way.
    const QPoint middle = horizontal ? QPoint(60, 60) : QPoint(60, 60);
    QVERIFY(Near(image.pixelColor(middle), QColor((from.red() + to.red()) / 2, (from.green() + to.green()) / 2,
                                                  (from.blue() + to.blue()) / 2),
                 6));
    // Nothing outside the rectangle.
    QCOMPARE_COLOUR(image.pixelColor(9, 60), QColor(Qt::black));
    QCOMPARE_COLOUR(image.pixelColor(110, 60), QColor(Qt::black));
    QCOMPARE_COLOUR(image.pixelColor(60, 19), QColor(Qt::black));
    QCOMPARE_COLOUR(image.pixelColor(60, 100), QColor(Qt::black));
}

void DrawingTest::gradientOfEqualColoursIsSolid() {
    QImage image = Canvas(40, 40, Qt::black);
    const QColor band(196, 213, 255);
    {
        QPainter p(&image);
        QVERIFY(DrawGradient(p, QRect(0, 0, 40, 40), GRADIENT_FILL_RECT_V, band, band));
    }
    for (const QPoint& at : {QPoint(0, 0), QPoint(39, 39), QPoint(20, 7)}) {
        QCOMPARE(image.pixelColor(at), band);
    }
}

void DrawingTest::gradientNeedsAnActivePainter() {
    QPainter idle;
    QVERIFY(!DrawGradient(idle, QRect(0, 0, 10, 10), GRADIENT_FILL_RECT_H, Qt::red, Qt::blue));
}

void DrawingTest::bitmapIsCopiedUnscaled() {
    const QPixmap ok = CResourceImages::Bitmap(304);
    QImage image = Canvas(200, 100, Qt::white);
    {
        QPainter p(&image);
        DrawBitmap(p, ok, 30, 40);
        DrawBitmap(p, QPixmap(), 0, 0);  // nothing to draw
    }
    const QImage source = ok.toImage();
    for (const QPoint& at : {QPoint(5, 10), QPoint(35, 3), QPoint(64, 15)}) {
        QCOMPARE_COLOUR(image.pixelColor(at + QPoint(30, 40)), source.pixelColor(at));
    }
    QCOMPARE_COLOUR(image.pixelColor(30 + ok.width() + 1, 45), QColor(Qt::white));
    QCOMPARE_COLOUR(image.pixelColor(0, 0), QColor(Qt::white));
}

void DrawingTest::transparentColourShowsTheBackground() {
    // A 4 x 2 opaque picture: key red on the left half, green on the right.
    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0));
    picture.setPixelColor(2, 0, QColor(0, 160, 0));
    picture.setPixelColor(3, 0, QColor(0, 160, 0));
    picture.setPixelColor(2, 1, QColor(0, 160, 0));
    picture.setPixelColor(3, 1, QColor(254, 0, 0));  // one step off the key: kept
    const QColor background(30, 60, 200);
    QImage image = Canvas(10, 10, background);
    {
        QPainter p(&image);
        DrawTransparentBitmap(p, QPixmap::fromImage(picture), 3, 4, QColor(255, 0, 0));
    }
    QCOMPARE_COLOUR(image.pixelColor(3, 4), background);
    QCOMPARE_COLOUR(image.pixelColor(4, 5), background);
    QCOMPARE_COLOUR(image.pixelColor(5, 4), QColor(0, 160, 0));
    QCOMPARE_COLOUR(image.pixelColor(6, 5), QColor(254, 0, 0));
    QCOMPARE_COLOUR(image.pixelColor(7, 4), background);  // beside the picture
}

// The check boxes, tree buttons and deleted mark are masked by their key in
// some views and drawn by alpha in others: both must give one picture.
void DrawingTest::keyedPicturesLookTheSameEitherWay() {
    const struct {
        int id;
        QColor key;
    } keyed[] = {{142, QColor(255, 0, 0)},   {315, QColor(255, 0, 0)},   {316, QColor(255, 0, 0)},
                 {317, QColor(255, 0, 0)},   {313, QColor(255, 0, 255)}, {314, QColor(255, 0, 255)},
                 {138, QColor(255, 255, 255)}};
    for (const auto& k : keyed) {
        const QPixmap bitmap = CResourceImages::Bitmap(k.id);
        QImage byAlpha = Canvas(bitmap.width(), bitmap.height(), QColor(90, 140, 60));
        QImage byKey = byAlpha;
        {
            QPainter p(&byAlpha);
            DrawBitmap(p, bitmap, 0, 0);
        }
        {
            // The file as stored with its alpha thrown away, as a mask by
            // colour alone sees it.
            QImage opaque = QImage(CResourceImages::BitmapPath(k.id)).convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < opaque.height(); ++y) {
                for (int x = 0; x < opaque.width(); ++x) opaque.setPixel(x, y, opaque.pixel(x, y) | 0xFF000000u);
            }
            QPainter p(&byKey);
            DrawTransparentBitmap(p, opaque, 0, 0, k.key);
        }
        QVERIFY2(byAlpha == byKey, qPrintable(QString::number(k.id)));
    }
}

GUI_TEST_MAIN(DrawingTest)
#include "drawing_test.moc"

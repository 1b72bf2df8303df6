// Reading pictures from files a damaged disk gave back, and the image view
// that shows them: the allowed formats, hostile and broken files, where a
// picture is painted, and the scroll positions behind a fitted picture.
#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <sys/stat.h>
#include <zlib.h>

#include "gui/support/guitest.h"
#include "tools/previewsystem/imagewindow.h"
#include "tools/previewsystem/scrollstate.h"
#include "tools/uiapi/imagefilereader.h"
#include "tools/uiapi/resourceimages.h"

namespace {

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A 1 x 1 GIF89a (Qt writes no GIF): a two-colour table, one black pixel.
QByteArray TinyGif() {
    return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00"  // screen: 1 x 1, global table of 2
                      "\x00\x00\x00\xFF\xFF\xFF"            // black, white
                      "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // image 1 x 1 at (0, 0)
                      "\x02\x02\x44\x01\x00"                // LZW: clear, 0, end
                      "\x3B",
                      35);
}

QByteArray BigEndian32(uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

QByteArray PngChunk(const char* type, const QByteArray& data) {
    QByteArray body = QByteArray(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()));
    return BigEndian32(static_cast<uint32_t>(data.size())) + body + BigEndian32(static_cast<uint32_t>(crc));
}

// A valid PNG header that claims width x height, with a few bytes of data.
QByteArray ClaimingPng(uint32_t width, uint32_t height) {
    QByteArray header = BigEndian32(width) + BigEndian32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", QByteArray(16, 'x')) +
           PngChunk("IEND", {});
}

QImage Filled(int w, int h, const QColor& colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

}  // namespace

class ImageWindowTest : public QObject {
    Q_OBJECT

private slots:
    void signaturesDecideTheFormat();
    void allocationLimit();
    void everyAllowedFormatLoads_data();
    void everyAllowedFormatLoads();
    void brokenAndHostileFilesGiveNoPicture_data();
    void brokenAndHostileFilesGiveNoPicture();
    void onlyTheAllowedFormatsAreRead();
    void aPipeIsNeverOpened();
    void programPicturesComeFromTheResources();
    void aSmallPictureIsCentredAtItsSize();
    void aLargePictureIsScaledToFit();
    void withoutAPictureTheWindowIsWhiteWithItsFrame();
    void aWindowWithoutSizePaintsNothing();
    void theWheelMovesAHiddenPositionOnly();
    void aResizePullsTheOffsetBack();
    void scrollStateOnAScrollBar();

private:
    QString Write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

QString ImageWindowTest::Write(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return file.fileName();
}

void ImageWindowTest::signaturesDecideTheFormat() {
    const QList<QByteArray>& all = PreviewImageFormats();
    const struct {
        QByteArray head;
        const char* format;
    } cases[] = {
        {QByteArray("\x89PNG\r\n\x1A\n\0\0", 10), "png"},
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "jpeg"},
        {"GIF87a..", "gif"},
        {"GIF89a..", "gif"},
        {"GIF90a..", ""},
        {"BM......", "bmp"},
        {QByteArray("\0\0\1\0\1\0", 6), "ico"},
        {QByteArray("\0\0\2\0\1\0", 6), ""},  // a cursor
        {QByteArray("II*\0", 4), "tiff"},
        {QByteArray("MM\0*", 4), "tiff"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
        {QByteArray("xxxx\x10\0\0\0WEBPVP8 ", 16), ""},
        {"P6\n1 1\n255\n", ""},  // Qt reads it, the program does not
        {"%PDF-1.4", ""},
        {"", ""},
    };
    for (const auto& c : cases) QCOMPARE(DetectImageFormat(c.head, all), QByteArray(c.format));
    QCOMPARE(DetectImageFormat(QByteArray("\x89PNG\r\n\x1A\n", 8), {"jpeg", "gif"}), QByteArray());
}

void ImageWindowTest::allocationLimit() {
    QVERIFY(ImageFitsAllocationLimit({8192, 8192}, 256));  // exactly 256 MiB
    QVERIFY(!ImageFitsAllocationLimit({8193, 8192}, 256));
    QVERIFY(ImageFitsAllocationLimit({4096, 4096}, 64));
    QVERIFY(!ImageFitsAllocationLimit({60000, 60000}, 256));
    QVERIFY(!ImageFitsAllocationLimit({}, 256));
    QVERIFY(!ImageFitsAllocationLimit({0, 10}, 256));
    QVERIFY(!ImageFitsAllocationLimit({10, 10}, 0));
}

void ImageWindowTest::everyAllowedFormatLoads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    const QImage picture = Filled(40, 30, QColor(200, 30, 30));
    for (const char* format : {"png", "jpeg", "bmp", "ico", "tiff", "webp"})
        QTest::newRow(format) << Encoded(picture, format) << QSize(40, 30);
    QTest::newRow("gif") << TinyGif() << QSize(1, 1);
}

void ImageWindowTest::everyAllowedFormatLoads() {
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QVERIFY(!bytes.isEmpty());
    // Named as anything: the content decides.
    const QString path = Write(QString("picture-%1.dat").arg(QTest::currentDataTag()), bytes);
    QCOMPARE(ReadImageFile(path, PreviewImageFormats(), 256).size(), size);
    CImageWindow window;
    window.resize(200, 150);
    window.LoadImage(path);
    QVERIFY(window.HasImage());
    QCOMPARE(window.GetPicture().size(), size);
    QCOMPARE(window.GetPicture().format(), QImage::Format_ARGB32);
}

void ImageWindowTest::brokenAndHostileFilesGiveNoPicture_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray jpeg = Encoded(Filled(64, 64, Qt::green), "jpeg");
    QTest::newRow("PNG header claiming 60000 x 60000") << ClaimingPng(60000, 60000);
    QTest::newRow("PNG header claiming 0 x 10") << ClaimingPng(0, 10);
    QTest::newRow("JPEG cut in its headers") << jpeg.left(100);
    QTest::newRow("JPEG signature only") << QByteArray("\xFF\xD8\xFF", 3);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text") << QByteArray("Dear diary, today the disk failed.\n");
    QTest::newRow("portable pixmap") << Encoded(Filled(8, 8, Qt::red), "ppm");
    QTest::newRow("GIF without image") << TinyGif().left(19);
}

void ImageWindowTest::brokenAndHostileFilesGiveNoPicture() {
    QFETCH(QByteArray, bytes);
    const QString path = Write("broken.bin", bytes);
    QVERIFY(ReadImageFile(path, PreviewImageFormats(), 256).isNull());
    CImageWindow window;
    window.resize(200, 150);
    window.LoadImage(path);
    QVERIFY(!window.HasImage());
    // Refused from the header: nothing decoded, nothing allocated.
    QCOMPARE(QImageReader::allocationLimit(), kMaxImageAllocationMb);
}

void ImageWindowTest::onlyTheAllowedFormatsAreRead() {
    const QString path = Write("only.png", Encoded(Filled(10, 10, Qt::red), "png"));
    QVERIFY(!ReadImageFile(path, PreviewImageFormats(), 256).isNull());
    QVERIFY(ReadImageFile(path, {"bmp", "gif", "ico", "jpeg"}, 256).isNull());
    QVERIFY(ReadImageFile(path, PreviewImageFormats(), 0).isNull());
    QVERIFY(ReadImageFile(m_dir.filePath("missing.png"), PreviewImageFormats(), 256).isNull());
    QVERIFY(ReadImageFile(m_dir.path(), PreviewImageFormats(), 256).isNull());
}

void ImageWindowTest::aPipeIsNeverOpened() {
    const QString path = m_dir.filePath("pipe.png");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QVERIFY(ReadImageFile(path, PreviewImageFormats(), 256).isNull());  // returns, no writer needed
}

void ImageWindowTest::programPicturesComeFromTheResources() {
    for (const char* name : {"res//failure_error.bmp", "res//failure_encrypted.bmp", "res//preview_failure.bmp",
                             "res//failure_disk.bmp"}) {
        CImageWindow window;
        window.resize(300, 200);
        window.LoadImage(name);
        QVERIFY2(window.HasImage(), name);
        QCOMPARE(window.GetPicture().size(), CResourceImages::ResImage(name).size());
    }
}

void ImageWindowTest::aSmallPictureIsCentredAtItsSize() {
    const QString path = Write("small.png", Encoded(Filled(300, 200, Qt::red), "png"));
    CImageWindow window;
    window.resize(700, 500);
    window.show();
    window.LoadImage(path);
    QCOMPARE(window.GetClientRect(), QRect(0, 0, 700, 500));
    const QImage shot = Grab(window.viewport());
    QCOMPARE_COLOUR(shot.pixelColor(200, 150), QColor(Qt::red));  // its top left
    QCOMPARE_COLOUR(shot.pixelColor(499, 349), QColor(Qt::red));  // its bottom right
    QCOMPARE_COLOUR(shot.pixelColor(199, 149), QColor(Qt::white));
    QCOMPARE_COLOUR(shot.pixelColor(500, 350), QColor(Qt::white));
    QCOMPARE_COLOUR(shot.pixelColor(0, 250), QColor(128, 128, 128));
    QCOMPARE_COLOUR(shot.pixelColor(699, 250), QColor(128, 128, 128));

    // Exactly the window's size: from (0, 0), over the frame's place.
    window.LoadImage(Write("exact.png", Encoded(Filled(700, 500, Qt::blue), "png")));
    const QImage exact = Grab(window.viewport());
    QCOMPARE_COLOUR(exact.pixelColor(1, 1), QColor(Qt::blue));
    QCOMPARE_COLOUR(exact.pixelColor(698, 498), QColor(Qt::blue));
}

void ImageWindowTest::aLargePictureIsScaledToFit() {
    // Left half red, right half blue; drawn at (1, 76) at 698 x 348.
    QImage picture = Filled(2000, 1000, Qt::red);
    QPainter(&picture).fillRect(1000, 0, 1000, 1000, Qt::blue);
    const QString path = Write("large.png", Encoded(picture, "png"));
    CImageWindow window;
    window.resize(700, 500);
    window.show();
    window.LoadImage(path);
    const QImage shot = Grab(window.viewport());
    QCOMPARE_COLOUR(shot.pixelColor(100, 250), QColor(Qt::red));
    QCOMPARE_COLOUR(shot.pixelColor(600, 250), QColor(Qt::blue));
    QCOMPARE_COLOUR(shot.pixelColor(350, 60), QColor(Qt::white));   // above it
    QCOMPARE_COLOUR(shot.pixelColor(350, 440), QColor(Qt::white));  // below it
    QCOMPARE_COLOUR(shot.pixelColor(100, 80), QColor(Qt::red));
    QCOMPARE_COLOUR(shot.pixelColor(100, 420), QColor(Qt::red));
}

void ImageWindowTest::withoutAPictureTheWindowIsWhiteWithItsFrame() {
    CImageWindow window;
    window.resize(400, 300);
    window.show();
    window.LoadImage(Write("not-a-picture.txt", "hello"));
    QVERIFY(!window.HasImage());
    const QImage shot = Grab(window.viewport());
    QCOMPARE_COLOUR(shot.pixelColor(20, 20), QColor(Qt::white));
    QCOMPARE_COLOUR(shot.pixelColor(0, 0), QColor(128, 128, 128));
    QCOMPARE_COLOUR(shot.pixelColor(399, 299), QColor(128, 128, 128));
    QCOMPARE(CImageWindow::kMessage, QString("Warning! Not supported image format!"));
    // Something is written in the middle.
    bool drawn = false;
    for (int x = 100; x < 300 && !drawn; ++x) drawn = !Near(shot.pixelColor(x, 150), Qt::white, 40);
    QVERIFY(drawn);
}

void ImageWindowTest::aWindowWithoutSizePaintsNothing() {
    const QString path = Write("any.png", Encoded(Filled(50, 50, Qt::red), "png"));
    CImageWindow window;
    window.resize(0, 0);
    window.LoadImage(path);
    window.show();
    QImage target(10, 10, QImage::Format_ARGB32);
    target.fill(Qt::green);
    window.viewport()->render(&target);  // paints into nothing, without dividing by zero
    QCOMPARE_COLOUR(target.pixelColor(5, 5), QColor(Qt::green));
    window.resize(700, 0);
    window.viewport()->render(&target);
    QVERIFY(window.HasImage());
}

void ImageWindowTest::theWheelMovesAHiddenPositionOnly() {
    const QString path = Write("wheel.png", Encoded(Filled(2000, 1000, Qt::red), "png"));
    CImageWindow window;
    window.resize(700, 500);
    window.show();
    window.LoadImage(path);
    QVERIFY(!window.verticalScrollBar()->isVisible());
    const QImage before = Grab(window.viewport());
    const QPointF at(100, 100);
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.viewport(), &wheel);
    QCOMPARE(window.GetOffsetY(), 120);
    QCOMPARE(window.GetVertState().pos, 120);
    QCOMPARE(Grab(window.viewport()), before);
    // Far past the end: no further than max - page.
    QWheelEvent far(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120000), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.viewport(), &far);
    QCOMPARE(window.GetOffsetY(), 1000 - 500);
    // The next picture starts at offset 0.
    window.LoadImage(Write("next.png", Encoded(Filled(2000, 1000, Qt::blue), "png")));
    QCOMPARE(window.GetOffsetY(), 0);
    QCOMPARE(window.GetOffsetX(), 0);
}

void ImageWindowTest::aResizePullsTheOffsetBack() {
    const QString path = Write("tall.png", Encoded(Filled(600, 1000, Qt::red), "png"));
    CImageWindow window;
    window.resize(700, 500);
    window.show();
    window.LoadImage(path);
    const QPointF at(100, 100);
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.viewport(), &wheel);
    QCOMPARE(window.GetOffsetY(), 240);
    window.resize(700, 900);  // 240 + 900 runs past 1000: back to 100
    QCOMPARE(window.GetOffsetY(), 100);
    QCOMPARE(window.GetContentSize(), QSize(-1, -1));
    QVERIFY(!window.verticalScrollBar()->isVisible());
    window.resize(700, 1200);  // taller than the picture: back to 0, never below
    QCOMPARE(window.GetOffsetY(), 0);
}

void ImageWindowTest::scrollStateOnAScrollBar() {
    QScrollBar bar(Qt::Vertical);
    ScrollState state;
    state.SetRange(0, 100);
    state.SetPage(10);
    state.SetPos(50);
    ApplyScrollState(&bar, state);
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), 91);
    QCOMPARE(bar.pageStep(), 10);
    QCOMPARE(bar.value(), 50);
    QVERIFY(bar.isEnabled());
    state.SetPage(101);
    ApplyScrollState(&bar, state);
    QCOMPARE(bar.maximum(), 0);
    QVERIFY(!bar.isEnabled());
}

GUI_TEST_MAIN(ImageWindowTest)
#include "imagewindow_test.moc"

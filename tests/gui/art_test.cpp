// Every picture the windows use loads from the compiled-in resources at the
// size the catalog gives, colour-keyed pictures carry their key only where
// they are transparent, and the generator, run again, draws the same files.
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "gui/support/guitest.h"
#include "tools/artgen/artpainter.h"
#include "tools/uiapi/artcatalog.h"
#include "tools/uiapi/resourceimages.h"

namespace {

QString Label(const ArtEntry& e) { return e.id ? QString::number(e.id) : QString::fromUtf8(e.name); }

// Every file below a folder, as paths relative to it, sorted.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

}  // namespace

class ArtTest : public QObject {
    Q_OBJECT

private slots:
    void everyBitmapLoadsAtItsSize();
    void everyIconHasBothSizes();
    void everyResFileLoadsInItsFormat();
    void numbersTheWindowsUseAreInTheCatalog_data();
    void numbersTheWindowsUseAreInTheCatalog();
    void keyedPicturesCarryTheKeyOnlyWhereTransparent();
    void resNamesAreFoundTheWaysTheWindowsWriteThem_data();
    void resNamesAreFoundTheWaysTheWindowsWriteThem();
    void unknownPicturesAreNull();
    void generatorDrawsTheSameFilesAgain();
};

void ArtTest::everyBitmapLoadsAtItsSize() {
    int count = 0;
    for (const ArtEntry& e : ArtCatalog()) {
        if (e.kind != ArtKind::Bitmap) continue;
        const QImage image = CResourceImages::Image(e.id);
        QVERIFY2(!image.isNull(), qPrintable(Label(e)));
        QCOMPARE(image.size(), QSize(e.width, e.height));
        QCOMPARE(CResourceImages::Bitmap(e.id).size(), QSize(e.width, e.height));
        ++count;
    }
    QVERIFY(count >= 71);
}

void ArtTest::everyIconHasBothSizes() {
    for (const ArtEntry& e : ArtCatalog()) {
        if (e.kind != ArtKind::Icon && e.kind != ArtKind::Fallback) continue;
        const QIcon icon = e.kind == ArtKind::Icon ? CResourceImages::Icon(e.id)
                                                   : CResourceImages::FallbackIcon(QString::fromUtf8(e.name));
        QVERIFY2(!icon.isNull(), qPrintable(Label(e)));
        for (int size : kIconSizes) {
            const QString path = ":/res/" + QString::fromStdString(ArtFilePath(e, size));
            QCOMPARE(QImage(path).size(), QSize(size, size));
            QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
        }
    }
}

void ArtTest::everyResFileLoadsInItsFormat() {
    for (const ArtEntry& e : ArtCatalog()) {
        if (e.kind != ArtKind::ResFile) continue;
        const QString path = CResourceImages::ResPath(QString::fromUtf8(e.name));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray head = file.read(8);
        if (path.endsWith(".png")) {
            QVERIFY2(head.startsWith("\x89PNG"), qPrintable(path));
        } else {
            QVERIFY2(head.startsWith("BM"), qPrintable(path));
            QVERIFY(e.width <= 710 && e.height <= 520);
        }
        QCOMPARE(CResourceImages::ResImage(QString::fromUtf8(e.name)).size(), QSize(e.width, e.height));
    }
}

// The numbers and names the windows ask for, so a picture that drops out of
// the catalog is noticed here and not on a blank button.
void ArtTest::numbersTheWindowsUseAreInTheCatalog_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    const int bitmaps[] = {130, 131, 132, 133, 138, 142, 168, 169, 170, 171, 174, 175, 176, 177, 188, 189,
                           190, 191, 192, 193, 195, 197, 198, 199, 200, 201, 211, 212, 213, 214, 215, 237,
                           238, 239, 241, 242, 243, 245, 246, 247, 253, 254, 256, 260, 266, 268, 271, 272,
                           278, 282, 283, 284, 285, 290, 291, 297, 298, 299, 300, 301, 302, 303, 304, 305,
                           306, 307, 313, 314, 315, 316, 317};
    for (int id : bitmaps) QTest::addRow("bitmap %d", id) << int(ArtKind::Bitmap) << QString::number(id);
    for (int id : {128, 202, 205, 206, 207, 208, 209, 292, 311}) {
        QTest::addRow("icon %d", id) << int(ArtKind::Icon) << QString::number(id);
    }
    for (const char* name : {"picture.png", "zip.png", "video.png", "document.png", "email.png", "other.png",
                             "1.png", "2.png", "disk.png", "lostDisk.png", "RDisk.png", "Udisk.png", "bdisk.png",
                             "failure_error.bmp", "failure_encrypted.bmp", "preview_failure.bmp", "failure_disk.bmp"}) {
        QTest::addRow("%s", name) << int(ArtKind::ResFile) << QString(name);
    }
}

void ArtTest::numbersTheWindowsUseAreInTheCatalog() {
    QFETCH(int, kind);
    QFETCH(QString, name);
    switch (ArtKind(kind)) {
    case ArtKind::Bitmap: QVERIFY(!CResourceImages::Bitmap(name.toInt()).isNull()); break;
    case ArtKind::Icon: QVERIFY(!CResourceImages::Icon(name.toInt()).isNull()); break;
    default: QVERIFY(!CResourceImages::ResPath(name).isEmpty()); break;
    }
}

void ArtTest::keyedPicturesCarryTheKeyOnlyWhereTransparent() {
    int keyed = 0;
    for (const ArtEntry& e : ArtCatalog()) {
        if (e.colourKey == kNoColourKey) continue;
        ++keyed;
        const QImage image = QImage(CResourceImages::BitmapPath(e.id)).convertToFormat(QImage::Format_ARGB32);
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                const bool isKey = (px & 0x00FFFFFFu) == e.colourKey;
                QVERIFY2(qAlpha(px) == 0 || qAlpha(px) == 255, qPrintable(Label(e)));
                if (qAlpha(px) == 0) {
                    ++transparent;
                    QVERIFY2(isKey, qPrintable(QString("%1 at %2,%3").arg(Label(e)).arg(x).arg(y)));
                } else {
                    QVERIFY2(!isKey, qPrintable(QString("%1 at %2,%3").arg(Label(e)).arg(x).arg(y)));
                }
            }
        }
        if (e.id == 142) QVERIFY(transparent >= 16 * 16);  // the first cell is all key
    }
    QCOMPARE(keyed, 8);
}

void ArtTest::resNamesAreFoundTheWaysTheWindowsWriteThem_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "picture.png" << ":/res/picture.png";
    QTest::newRow("backslash") << "res\\picture.png" << ":/res/picture.png";
    QTest::newRow("double slash") << "res//failure_error.bmp" << ":/res/failure_error.bmp";
    QTest::newRow("case kept") << "res\\lostDisk.png" << ":/res/lostDisk.png";
    QTest::newRow("wrong case") << "res\\lostdisk.png" << "";
    QTest::newRow("unknown") << "res\\nothing.png" << "";
    QTest::newRow("outside res") << "../secret.png" << "";
}

void ArtTest::resNamesAreFoundTheWaysTheWindowsWriteThem() {
    QFETCH(QString, written);
    QFETCH(QString, path);
    QCOMPARE(CResourceImages::ResPath(written), path);
}

void ArtTest::unknownPicturesAreNull() {
    QVERIFY(CResourceImages::Bitmap(0).isNull());
    QVERIFY(CResourceImages::Bitmap(9999).isNull());
    QVERIFY(CResourceImages::Image(-1).isNull());
    QVERIFY(CResourceImages::Icon(130).isNull());  // a bitmap, not an icon
    QVERIFY(CResourceImages::FallbackIcon("nothing").isNull());
    QVERIFY(CResourceImages::ResImage("none.png").isNull());
}

void ArtTest::generatorDrawsTheSameFilesAgain() {
    QTemporaryDir fresh;
    QVERIFY(fresh.isValid());
    QString error;
    QVERIFY2(WriteAllArt(fresh.path(), &error), qPrintable(error));

    const QStringList committed = FilesBelow(RESCUE_RES_DIR);
    QCOMPARE(FilesBelow(fresh.path()), committed);
    for (const QString& file : committed) {
        if (!file.endsWith(".png") && !file.endsWith(".bmp")) continue;
        QCOMPARE(QImage(fresh.path() + "/" + file).size(), QImage(QString(RESCUE_RES_DIR) + "/" + file).size());
    }
    QFile qrcFresh(fresh.path() + "/art.qrc");
    QFile qrcCommitted(QString(RESCUE_RES_DIR) + "/art.qrc");
    QVERIFY(qrcFresh.open(QIODevice::ReadOnly) && qrcCommitted.open(QIODevice::ReadOnly));
    QCOMPARE(qrcFresh.readAll(), qrcCommitted.readAll());
}

GUI_TEST_MAIN(ArtTest)
#include "art_test.moc"

// The thumbnail worker of a file list pane: a JPEG carved on a disk comes
// out as its picture, and so does a deleted JPEG whose first cluster the tree
// guessed, while one on a disk that is gone gets none; which entries get a
// picture at all; hostile files;
// large extracts stay with their entry; the queue under fast scrolling and
// only from the visible icon view; and the worker against the GUI thread:
// destroying a pane, filling or sorting it, clearing it before its tree is
// freed, all while an extraction is held inside, and many panes made and
// destroyed; a deleted photo whose proof is owed drawn from the one decode
// that proves it. Extractions are held by the test, never timed.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "device/database.h"
#include "device/device.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawprofile.h"
#include "deep_scan/jpegentropycheck.h"
#include "gui/support/fakeprofile.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/listedpicturecard.h"
#include "gui/support/resulttreebuilder.h"
#include "gui/support/shownpageoverride.h"
#include "gui/support/statewait.h"
#include "gui/support/thumbnailfakes.h"
#include "recovery/recoverytest.h"
#include "support/encodedjpeg.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/uiapi/imagefilereader.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/fileselectctrl/sorter.h"
#include "tools/fileselectctrl/thumbnailsctrl.h"

namespace {

std::atomic<int> g_redraws{0};

class TestPane : public CFileNodeList {
public:
    using CFileNodeList::BuildThumbnail;
    using CFileNodeList::CFileNodeList;
    using CFileNodeList::WaitForThumbnailWorker;
    void SetEntries(std::vector<CNode*> entries) { Fill(entries); }

protected:
    void OnThumbnailBuilt(int index) override {
        ++g_redraws;
        CFileNodeList::OnThumbnailBuilt(index);
    }
};

// A pane in a window; shown as thumbnails on Show.
struct Pane {
    explicit Pane(QSize size = QSize(700, 420)) {
        window.resize(size);
        pane = new TestPane(&window);
        pane->setGeometry(window.rect());
        pane->SetThumbnailExtractor(disk.Extractor());
        tester = std::make_unique<QAbstractItemModelTester>(pane->GetReportView()->GetModel(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    ~Pane() {
        disk.Release();
        if (pane) pane->Clear();
    }
    void Show() {
        pane->ShowThumbnailView();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    ScriptedExtractor disk;  // outlives the pane
    ShownPageOverride page{PAGE_FILE_FOUND};
    QWidget window;
    TestPane* pane;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// A CRC-32 as PNG chunks carry it.
uint32_t Crc32(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBigEndian(QByteArray& bytes, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A real PNG whose header claims another size, its checksum mended.
QByteArray PngClaiming(uint32_t width, uint32_t height) {
    QByteArray png = PictureBytes(QSize(8, 8), Qt::red, "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height ... CRC at 29.
    PutBigEndian(png, 16, width);
    PutBigEndian(png, 20, height);
    PutBigEndian(png, 29, Crc32(reinterpret_cast<const uint8_t*>(png.constData()) + 12, 17));
    return png;
}

// Qt writes no GIF: one red pixel, by hand (a two-colour table, LZW codes
// clear, 0, end).
QByteArray OnePixelGif() {
    static const unsigned char kGif[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,   // screen 1 x 1, table of 2
        0xFF, 0, 0, 0, 0, 0,                                    // red, black
        ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,                         // image 1 x 1
        2, 2, 0x44, 0x01, 0,                                    // code size 2, 2 bytes of codes
        ';'};
    return QByteArray(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

int ThreadCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// The index of the pane's entry of this name, -1 when there is none.
int IndexOf(CFileNodeList* pane, const char* name) {
    for (unsigned k = 0; k < pane->GetItemCount(); ++k) {
        const iProfile* profile = pane->GetNodeAt(k) ? pane->GetNodeAt(k)->GetProfile() : nullptr;
        if (profile && profile->GetName() && std::strcmp(profile->GetName(), name) == 0) return int(k);
    }
    return -1;
}

// A carved file of the tree's "JPG" folder: size bytes at sector start.
CNode* AddCarvedJpeg(CNode* folder, uint64_t start, uint64_t size) {
    CRawProfile* raw = CRawProfile::Create();
    raw->SetFileName("f0000016.jpg");
    CRawFileInfo found;
    found.m_startSector = start;
    found.m_size = size;
    found.m_type = RAW_FILE_TYPE_JPG;
    raw->SetFoundFile(&found);
    CNode* node = CNode::Create();
    node->SetProfile(raw);
    folder->AddChild(node);
    return node;
}

// A photo's worth of detail in 640 x 480: a gradient crossed by a fine
// pattern, so the decoder has every coefficient to work for.
QByteArray DetailedPhoto() {
    const std::vector<uint8_t> bytes = EncodedJpeg(640, 480, 90, [](int y, uint8_t* row) {
        for (int x = 0; x < 640; ++x) {
            row[3 * x] = uint8_t(x * 255 / 639);
            row[3 * x + 1] = uint8_t(y * 255 / 479);
            row[3 * x + 2] = uint8_t(((x * 7) ^ (y * 13)) & 0xFF);
        }
    });
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray FixtureBytes(const char* name) {
    const std::vector<uint8_t> bytes = LoadFixture(std::string("jpegfiles/") + name);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

}  // namespace

class ThumbnailWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void jpegCarvedOnADiskShowsAsItsPicture();
    void aDeletedPhotoIsDecodedOnce_data();
    void aDeletedPhotoIsDecodedOnce();
    void aScreenOfDeletedPhotosLooksAsBefore();
    void aGuessedJpegGetsItsPicture();
    void aJpegOnAGoneDiskGetsNone();
    void whichEntriesGetAPicture_data();
    void whichEntriesGetAPicture();
    void hostileFilesGiveNoPicture_data();
    void hostileFilesGiveNoPicture();
    void largeExtractsStayWithTheirEntry_data();
    void largeExtractsStayWithTheirEntry();
    void fastScrollingQueuesAtMostForty();
    void onlyTheVisibleIconViewAsks();
    void destroyingThePaneWaitsForThePictureInProgress();
    void aFillDuringAnExtractionReturnsAtOnce_data();
    void aFillDuringAnExtractionReturnsAtOnce();
    void clearWaitsUntilTheWorkerHoldsNoEntry();
    void manyPanesLeaveNoThread();
};

// The default extractor copies the carved file off a memory disk.
void ThumbnailWorkerTest::jpegCarvedOnADiskShowsAsItsPicture() {
    const QColor orange(230, 120, 20);
    const QByteArray jpeg = PictureBytes(QSize(400, 300), orange, "JPEG");
    constexpr uint64_t kStart = 8;
    std::vector<uint8_t> bytes(64 * 512);
    QVERIFY(size_t(jpeg.size()) <= bytes.size() - kStart * 512);
    std::memcpy(bytes.data() + kStart * 512, jpeg.constData(), size_t(jpeg.size()));
    CMemoryDevice device(std::move(bytes), 512);

    // A carved-files tree: whole-device sectors, one per cluster.
    ResultTreeBuilder tree("Carved Files", FS_RAW);
    tree.Root()->SetPartitionGeometry(0, 1);
    CNode* carved = tree.Folder(tree.Root(), "JPG");
    CRawProfile* raw = CRawProfile::Create();
    raw->SetFileName("f0000008.jpg");
    CRawFileInfo found;
    found.m_startSector = kStart;
    found.m_size = uint64_t(jpeg.size());
    found.m_type = RAW_FILE_TYPE_JPG;
    raw->SetFoundFile(&found);
    CNode* node = CNode::Create();
    node->SetProfile(raw);
    carved->AddChild(node);

    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bytesPerSector = db->m_bytesPerSector;
    db->m_bytesPerSector = 512;
    Pane p;
    p.pane->SetThumbnailExtractor(nullptr);
    p.pane->SetDevice(&device);
    p.Show();
    p.pane->ShowFolderWithRoot(tree.Root(), carved);
    QImage picture;
    QTRY_VERIFY_WITH_TIMEOUT(p.pane->HasThumbnail(0, &picture), kStateWaitMs);
    QCOMPARE(picture.size(), QSize(80, 60));
    bool caution = true;
    QVERIFY(p.pane->HasThumbnail(0, nullptr, &caution));
    QVERIFY(!caution);  // read whole
    const QRect area = GetThumbnailCellRects(
                           p.pane->GetThumbnailView()->visualRect(p.pane->GetThumbnailView()->model()->index(0, 1)))
                           .area;
    QCOMPARE_COLOUR(Grab(p.pane->GetThumbnailView()->viewport()).pixelColor(area.center()), orange);
    p.pane->Clear();
    db->m_bytesPerSector = bytesPerSector;
}

void ThumbnailWorkerTest::aDeletedPhotoIsDecodedOnce_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("checkDecodes");   // by the extraction's check
    QTest::addColumn<int>("windowDecodes");  // by the window, the first time
    QTest::addColumn<int>("againDecodes");   // by the window, the proof made
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("caution");
    const int D = PROFILE_STATUS_DELETED;
    const int G = PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
    const QByteArray photo = DetailedPhoto();
    QTest::newRow("deleted photo") << photo << D << 1 << 0 << 1 << true << false;
    QTest::newRow("deleted photo, start guessed: the caution stays") << photo << (D | G) << 1 << 0 << 1 << true
                                                                     << true;
    QTest::newRow("ffmpeg's") << FixtureBytes("ffmpeg.jpg") << D << 1 << 0 << 1 << true << false;
    QTest::newRow("progressive") << FixtureBytes("cjpeg-progressive.jpg") << D << 1 << 0 << 1 << true << false;
    QTest::newRow("grey") << FixtureBytes("cjpeg-grey.jpg") << D << 1 << 0 << 1 << true << false;
    QTest::newRow("CMYK") << CmykJpeg(QSize(320, 240)) << D << 1 << 0 << 1 << true << false;
    // Nothing owed: the file is decoded to be drawn, as before.
    QTest::newRow("live photo") << photo << 0 << 0 << 1 << 1 << true << false;
    // Drawn by neither: the check walks its markers, the window's decoder
    // refuses its header.
    QTest::newRow("lossless") << FixtureBytes("lossless.jpg") << D << 0 << 0 << 0 << false << true;
    // Proven, but larger than a picture may be decoded for a cell: none, as before.
    QTest::newRow("8192 x 8192") << FixtureBytes("flat-colour-8192.jpg.gz") << D << 1 << 0 << 0 << false << false;
    // Not a JPEG's bytes: the check fails at the head, the window decodes what is there.
    QTest::newRow("a PNG under the name") << PictureBytes(QSize(200, 150), Qt::blue, "PNG") << D << 0 << 1 << 1
                                          << true << true;
}

// A deleted photo whose proof is owed: the extraction's check decodes it
// once, and that decode draws its cell, which looks as the window's own
// decode draws it once the proof is made.
void ThumbnailWorkerTest::aDeletedPhotoIsDecodedOnce() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(int, checkDecodes);
    QFETCH(int, windowDecodes);
    QFETCH(int, againDecodes);
    QFETCH(bool, picture);
    QFETCH(bool, caution);
    constexpr uint64_t kStart = 16;
    const uint64_t sectors = (uint64_t(bytes.size()) + 511) / 512;
    CMemoryDevice device(kStart + sectors + 8, 512);
    std::memcpy(device.SectorData(kStart), bytes.constData(), size_t(bytes.size()));
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bytesPerSector = db->m_bytesPerSector.exchange(512);
    // The node is released without its record: the test owns it.
    auto owned = std::make_unique<CTestProfile>("IMG_0001.JPG", bytes.size(), 0x20);
    CTestProfile* profile = owned.get();
    profile->m_validFields |= PROFILE_FIELD_NAME | PROFILE_FIELD_SIZE | PROFILE_FIELD_ATTRIBUTES;
    profile->m_runs = {{int64_t(kStart), int64_t(sectors)}};
    profile->SetStatusBits(uint8_t(status));
    CNode* node = CNode::Create();
    node->SetProfile(profile);
    node->SetGeometry(0, 1);
    {
        Pane p;
        const ThumbnailExtractor fromDisk = &CFileNodeList::ExtractFromDisk;
        uint64_t checks = CJpegEntropyCheck::DecodesStarted();
        uint64_t window = ImageFileDecodes();
        const ITEM_INFO first = p.pane->BuildThumbnail(0, node, &device, fromDisk);
        QCOMPARE(int(CJpegEntropyCheck::DecodesStarted() - checks), checkDecodes);
        QCOMPARE(int(ImageFileDecodes() - window), windowDecodes);
        QCOMPARE(!first.picture.isNull(), picture);
        QCOMPARE(first.caution, caution);
        QVERIFY(profile->GetProof() != CProfileBase::Proof::Owed || !(status & PROFILE_STATUS_DELETED));

        // Again, the proof made: drawn by the window's own decode.
        checks = CJpegEntropyCheck::DecodesStarted();
        window = ImageFileDecodes();
        const ITEM_INFO again = p.pane->BuildThumbnail(0, node, &device, fromDisk);
        QCOMPARE(int(CJpegEntropyCheck::DecodesStarted() - checks), 0);
        QCOMPARE(int(ImageFileDecodes() - window), againDecodes);
        QCOMPARE(again.caution, caution);
        QCOMPARE(!again.picture.isNull(), picture);
        if (picture) {
            QCOMPARE(first.picture.size(), again.picture.size());
            QCOMPARE(first.picture.format(), again.picture.format());
            const int difference = LargestDifference(first.picture, again.picture);
            QVERIFY2(difference >= 0 && difference <= 2, QByteArray::number(difference).constData());
        }
    }
    ReleaseNodeTree(node);
    db->m_bytesPerSector = bytesPerSector;
}

// A screen of deleted photos through the worker and its own extraction:
// each cell drawn from its check's decode, the one with a guessed start
// under its caution mark; then, refilled with every proof made, drawn by
// the window's decodes: the two screens agree. With RESCUE_SAVE_GRABS set
// to a folder, both are saved there.
void ThumbnailWorkerTest::aScreenOfDeletedPhotosLooksAsBefore() {
    const QByteArray photo = DetailedPhoto();
    const struct {
        const char* name;
        QByteArray bytes;
        uint8_t status;
    } files[] = {
        {"IMG_0001.JPG", photo, PROFILE_STATUS_DELETED},
        {"IMG_0002.JPG", photo, PROFILE_STATUS_DELETED | PROFILE_STATUS_FIRST_CLUSTER_GUESSED},
        {"IMG_0003.JPG", FixtureBytes("cjpeg-progressive.jpg"), PROFILE_STATUS_DELETED},
        {"IMG_0004.JPG", FixtureBytes("cjpeg-grey.jpg"), PROFILE_STATUS_DELETED},
        {"IMG_0005.JPG", FixtureBytes("ffmpeg.jpg"), PROFILE_STATUS_DELETED},
    };
    std::vector<uint8_t> disk(16 * 512);
    std::vector<uint64_t> starts;
    for (const auto& f : files) {
        starts.push_back(disk.size() / 512);
        disk.insert(disk.end(), f.bytes.begin(), f.bytes.end());
        disk.resize((disk.size() + 511) / 512 * 512 + 8 * 512);
    }
    CMemoryDevice device(std::move(disk), 512);
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bytesPerSector = db->m_bytesPerSector.exchange(512);
    ResultTreeBuilder tree("FAT32", FS_FAT32);  // outlives the pane
    CNode* folder = tree.Folder(tree.Root(), "DCIM");
    for (size_t i = std::size(files); i-- > 0;) {
        auto* profile = new CTestProfile(files[i].name, files[i].bytes.size(), 0x20);
        profile->m_validFields |= PROFILE_FIELD_NAME | PROFILE_FIELD_SIZE | PROFILE_FIELD_ATTRIBUTES;
        profile->m_runs = {{int64_t(starts[i]), int64_t((files[i].bytes.size() + 511) / 512)}};
        profile->SetStatusBits(files[i].status);
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        folder->AddChild(node);
    }
    const int count = int(std::size(files));
    QImage screens[2];
    {
        Pane p(QSize(560, 200));
        p.pane->SetThumbnailExtractor(nullptr);
        p.pane->SetDevice(&device);
        p.Show();
        for (int round = 0; round < 2; ++round) {
            const uint64_t checks = CJpegEntropyCheck::DecodesStarted();
            const uint64_t window = ImageFileDecodes();
            p.pane->ShowFolderWithRoot(tree.Root(), folder);
            QCOMPARE(int(p.pane->GetItemCount()), count);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (int i = 0; i < count; ++i)
                        if (!p.pane->HasThumbnail(unsigned(i))) return false;
                    return true;
                }(),
                kStateWaitMs);
            // First every proof is owed: one decode each, the check's; then
            // none is, and the window decodes each file itself.
            QCOMPARE(int(CJpegEntropyCheck::DecodesStarted() - checks), round == 0 ? count : 0);
            QCOMPARE(int(ImageFileDecodes() - window), round == 0 ? 0 : count);
            for (int i = 0; i < count; ++i) {
                QImage picture;
                bool caution = false;
                QVERIFY(p.pane->HasThumbnail(unsigned(i), &picture, &caution));
                QVERIFY(!picture.isNull());
                QCOMPARE(caution, i == 1);
            }
            QCoreApplication::processEvents();
            screens[round] = Grab(p.pane->GetThumbnailView()->viewport());
        }
        p.pane->Clear();
    }
    db->m_bytesPerSector = bytesPerSector;
    const QString folderPath = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (!folderPath.isEmpty()) {
        screens[0].save(QDir(folderPath).filePath(QStringLiteral("thumbnails-deleted-drawn-by-check.png")));
        screens[1].save(QDir(folderPath).filePath(QStringLiteral("thumbnails-deleted-decoded-again.png")));
    }
    const int difference = LargestDifference(screens[0], screens[1]);
    QVERIFY2(difference >= 0 && difference <= 2, QByteArray::number(difference).constData());
}

// fat/deleted32.img: WIN/w4.jpg was deleted on a system that clears a first
// cluster's high half; its own start lies under a live file and its other
// candidate holds a smaller picture, so the tree guessed its first cluster.
// Its bytes are read: it gets a picture, marked as one that may be another
// file's.
void ThumbnailWorkerTest::aGuessedJpegGetsItsPicture() {
    FatFixtureResult fat("deleted32", true);  // outlives the pane
    QVERIFY(fat.Root());
    CNode* folder = nullptr;
    for (CNode* c = fat.Root()->GetFirstChild(); c; c = c->GetNextSibling())
        if (c->GetProfile() && c->GetProfile()->GetName() && std::strcmp(c->GetProfile()->GetName(), "WIN") == 0)
            folder = c;
    QVERIFY(folder);
    Pane p;
    p.pane->SetThumbnailExtractor(nullptr);
    p.pane->SetDevice(fat.Device());
    p.Show();
    p.pane->ShowFolderWithRoot(fat.Root(), folder);
    const int index = IndexOf(p.pane, "?4.jpg");
    QVERIFY(index >= 0);
    QVERIFY(p.pane->GetNodeAt(unsigned(index))->GetProfile()->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED);
    QImage picture;
    QTRY_VERIFY_WITH_TIMEOUT(p.pane->HasThumbnail(unsigned(index), &picture), kStateWaitMs);
    QVERIFY(!picture.isNull());
    // The extraction itself said its bytes may be another file's.
    bool caution = false;
    QVERIFY(p.pane->HasThumbnail(unsigned(index), nullptr, &caution));
    QVERIFY(caution);
    p.pane->Clear();
}

// A JPEG carved on a disk that was listed: pictured while the disk is there;
// once it is unplugged and the disks listed again, nothing can be read of it
// and it gets no picture (its icon), never a picture of zeros.
void ThumbnailWorkerTest::aJpegOnAGoneDiskGetsNone() {
    const QByteArray jpeg = PictureBytes(QSize(120, 90), QColor(230, 120, 20), "JPEG");
    QVERIFY(size_t(jpeg.size()) <= 48 * 512);
    ListedPictureCard card(jpeg);
    QVERIFY(card.Listed());
    CDataBase* db = CDataBase::GetInstance();
    QCOMPARE(db->m_devices.size(), size_t(1));
    iDevice* device = db->m_devices[0];
    const uint32_t bytesPerSector = db->m_bytesPerSector.exchange(512);

    ResultTreeBuilder tree("Carved Files", FS_RAW);
    tree.Root()->SetPartitionGeometry(0, 1);
    CNode* carved = tree.Folder(tree.Root(), "JPG");
    AddCarvedJpeg(carved, ListedPictureCard::kPictureSector, uint64_t(jpeg.size()));
    {
        Pane p;
        p.pane->SetThumbnailExtractor(nullptr);
        p.pane->SetDevice(device);
        p.Show();
        p.pane->ShowFolderWithRoot(tree.Root(), carved);
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT(p.pane->HasThumbnail(0, &picture), kStateWaitMs);
        QCOMPARE(picture.size(), QSize(80, 60));

        card.Unplug();
        p.pane->ShowFolderWithRoot(tree.Root(), carved);  // a fill forgets the pictures
        QTRY_VERIFY_WITH_TIMEOUT(p.pane->HasThumbnail(0, &picture), kStateWaitMs);
        QVERIFY(picture.isNull());
        p.pane->Clear();
    }
    db->m_bytesPerSector = bytesPerSector;
}

void ThumbnailWorkerTest::whichEntriesGetAPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("extracted");
    QTest::addColumn<bool>("picture");
    const QByteArray jpeg = PictureBytes(QSize(40, 30), Qt::blue, "JPEG");
    QByteArray corrupt = jpeg.left(3);
    corrupt.append(QByteArray(600, '\x5A'));
    QTest::newRow("20 MiB exactly") << "a.JPG" << qint64(20971520) << 0x20 << jpeg << true << true;
    QTest::newRow("one byte more") << "a.JPG" << qint64(20971521) << 0x20 << jpeg << false << false;
    QTest::newRow("lower-case extension") << "b.jpg" << qint64(5000) << 0x20 << jpeg << true << true;
    QTest::newRow("mixed-case extension") << "b.Jpg" << qint64(5000) << 0x20 << jpeg << true << true;
    QTest::newRow("text") << "notes.txt" << qint64(5000) << 0x20 << jpeg << false << false;
    QTest::newRow("no extension") << "jpg" << qint64(5000) << 0x20 << jpeg << false << false;
    QTest::newRow("a folder named like one") << "2019.jpg" << qint64(0) << 0x10 << jpeg << false << false;
    QTest::newRow("encrypted mark") << "c.jpg" << qint64(5000) << 0x20 + 0x40 << jpeg << false << false;
    QTest::newRow("corrupt JPEG") << "d.jpg" << qint64(5000) << 0x20 << corrupt << true << false;
    QTest::newRow("WMF keeps its icon") << "e.wmf" << qint64(5000) << 0x20 << jpeg << false << false;
    QTest::newRow("EMF keeps its icon") << "e.EMF" << qint64(5000) << 0x20 << jpeg << false << false;
    QTest::newRow("PNG") << "f.png" << qint64(5000) << 0x20 << PictureBytes(QSize(40, 30), Qt::blue, "PNG") << true
                         << true;
    QTest::newRow("BMP") << "g.bmp" << qint64(5000) << 0x20 << PictureBytes(QSize(40, 30), Qt::blue, "BMP") << true
                         << true;
    QTest::newRow("GIF") << "h.gif" << qint64(5000) << 0x20 << OnePixelGif() << true << true;
    QTest::newRow("ICO") << "i.ico" << qint64(5000) << 0x20 << PictureBytes(QSize(32, 32), Qt::blue, "ICO") << true
                         << true;
    QTest::newRow("a PNG named .jpg") << "j.jpg" << qint64(5000) << 0x20
                                      << PictureBytes(QSize(40, 30), Qt::blue, "PNG") << true << true;
    QTest::newRow("TIFF is not among them") << "k.jpg" << qint64(5000) << 0x20
                                            << PictureBytes(QSize(40, 30), Qt::blue, "TIFF") << true << false;
    QTest::newRow("extraction fails") << "l.jpg" << qint64(5000) << 0x20 << QByteArray() << true << false;
}

// Each row builds one picture on the GUI thread the way the worker does.
void ThumbnailWorkerTest::whichEntriesGetAPicture() {
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(int, attributes);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, extracted);
    QFETCH(bool, picture);
    Pane p;
    FakeEntries entries;
    CNode* node = entries.Add(new FakeProfile(name.toUtf8().constData()));
    entries.Profile(node).Size(size).Attributes(uint16_t(attributes));
    p.disk.SetDefaultBytes(bytes);
    p.disk.SetFailing(bytes.isEmpty());
    const ITEM_INFO info = p.pane->BuildThumbnail(0, node, nullptr, p.disk.Extractor());
    QCOMPARE(info.node, node);
    QCOMPARE(QString(node->GetProfile()->GetName()), name);  // asked about, never changed
    QCOMPARE(p.disk.Calls(), extracted ? 1 : 0);
    QCOMPARE(!info.picture.isNull(), picture);
    if (picture) QCOMPARE(info.picture.size(), ThumbnailSize(QImage::fromData(bytes).size()));
    // The extracted file is gone again, and the name was the worker's own.
    for (const std::string& path : p.disk.Paths()) QVERIFY(!Exists(path));
    QVERIFY(entries.Profile(node).GetTempPath().empty());
}

void ThumbnailWorkerTest::hostileFilesGiveNoPicture_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray jpeg = PictureBytes(QSize(400, 300), Qt::green, "JPEG");
    QTest::newRow("PNG claiming 60000 x 60000") << PngClaiming(60000, 60000);
    QTest::newRow("PNG claiming 4100 x 4100") << PngClaiming(4100, 4100);  // 67 MB: just over the limit
    QTest::newRow("JPEG cut inside its header") << jpeg.left(120);
    QTest::newRow("JPEG signature alone") << jpeg.left(3);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("BMP signature and noise") << QByteArray("BM") + QByteArray(100, '\x7F');
}

void ThumbnailWorkerTest::hostileFilesGiveNoPicture() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QVERIFY(CFileNodeList::LoadThumbnail(path.toStdString()).isNull());
}

void ThumbnailWorkerTest::largeExtractsStayWithTheirEntry_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("kept");
    QTest::newRow("12 MiB stays") << qint64(12 * 1024 * 1024) << true;
    QTest::newRow("10 MiB exactly goes") << qint64(10485760) << false;
    QTest::newRow("2 MiB goes") << qint64(2 * 1024 * 1024) << false;
}

void ThumbnailWorkerTest::largeExtractsStayWithTheirEntry() {
    QFETCH(qint64, bytes);
    QFETCH(bool, kept);
    auto tree = std::make_unique<ResultTreeBuilder>("Root");
    Pane p;
    CNode* folder = tree->Folder(tree->Root(), "F");
    CNode* node = tree->File(folder, "big.png", bytes);
    // A real PNG padded behind its end, as a carved file often is.
    QByteArray png = PictureBytes(QSize(200, 100), Qt::cyan, "PNG");
    png.append(QByteArray(bytes - png.size(), '\0'));
    p.disk.SetDefaultBytes(png);
    const ITEM_INFO info = p.pane->BuildThumbnail(0, node, nullptr, p.disk.Extractor());
    QCOMPARE(info.picture.size(), QSize(80, 40));
    QCOMPARE(p.disk.Paths().size(), size_t(1));
    const std::string path = p.disk.Paths().front();
    QCOMPARE(Exists(path), kept);
    QCOMPARE(node->GetProfile()->GetTempPath(), kept ? path : std::string());
    if (!kept) return;
    // A second picture of the same entry leaves the kept file as it is and
    // its own goes.
    const ITEM_INFO again = p.pane->BuildThumbnail(0, node, nullptr, p.disk.Extractor());
    QVERIFY(!again.picture.isNull());
    QVERIFY(!Exists(p.disk.Paths().back()));
    QCOMPARE(node->GetProfile()->GetTempPath(), path);
    // Freeing the result takes the file with it.
    tree.reset();
    QVERIFY(!Exists(path));
}

// Scrolling through a folder of 1000 pictures while the worker is held
// inside one never queues more than 40; released, it takes the smallest
// first.
void ThumbnailWorkerTest::fastScrollingQueuesAtMostForty() {
    // The tree outlives the pane and its worker.
    ResultTreeBuilder tree("Root");
    Pane p;
    CNode* folder = tree.Folder(tree.Root(), "F");
    for (int i = 0; i < 1000; ++i) tree.File(folder, QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')).toUtf8().constData(), 1000);
    p.disk.SetDefaultBytes(PictureBytes(QSize(10, 10), Qt::red, "PNG"));
    p.disk.Hold();
    p.Show();
    p.pane->ShowFolderWithRoot(tree.Root(), folder);
    p.pane->OnThumbnailRequest(0, 0);
    CNode* first = p.disk.WaitEntered();
    QCOMPARE(first, p.pane->GetNodeAt(0));
    for (int top = 0; top < 1000; top += 7) {
        p.pane->OnThumbnailRequest(top, top + 24);
        QVERIFY(p.pane->GetThumbnailQueue().size() <= 40);
    }
    QCOMPARE(p.pane->GetThumbnailQueue().size(), size_t(40));
    const std::vector<int> queued = p.pane->GetThumbnailQueue();
    QCOMPARE(queued.front(), 999);
    p.disk.Release();
    p.disk.WaitReturned(41);
    const std::vector<CNode*> order = p.disk.Order();
    QCOMPARE(order.size(), size_t(41));
    int previous = -1;
    for (size_t i = 1; i < order.size(); ++i) {
        int index = -1;
        for (unsigned k = 0; k < 1000; ++k) {
            if (p.pane->GetNodeAt(k) == order[i]) index = int(k);
        }
        QVERIFY(index > previous);
        previous = index;
    }
    QCOMPARE(previous, 999);
}

// Requests count only while the thumbnail view is the visible view.
void ThumbnailWorkerTest::onlyTheVisibleIconViewAsks() {
    // The tree outlives the pane and its worker.
    ResultTreeBuilder tree("Root");
    Pane p;
    CNode* folder = tree.Folder(tree.Root(), "F");
    std::vector<CNode*> files;
    for (int i = 0; i < 20; ++i) files.push_back(tree.File(folder, "a.jpg", 1000));
    p.disk.SetDefaultBytes(PictureBytes(QSize(10, 10), Qt::red, "PNG"));
    p.disk.Hold();
    p.Show();
    p.pane->ShowFolderWithRoot(tree.Root(), folder);
    p.pane->OnThumbnailRequest(0, 0);
    p.disk.WaitEntered();
    // The report view: a fill (which empties the queue) asks nothing, nor
    // does a request.
    p.pane->ShowListView();
    p.pane->SetEntries(files);
    QVERIFY(p.pane->GetThumbnailQueue().empty());
    p.pane->OnThumbnailRequest(0, 5);
    QVERIFY(p.pane->GetThumbnailQueue().empty());
    // The thumbnail view of a hidden window.
    p.window.hide();
    p.pane->ShowThumbnailView();
    p.pane->OnThumbnailRequest(0, 5);
    QVERIFY(p.pane->GetThumbnailQueue().empty());
    p.window.show();
    p.pane->OnThumbnailRequest(0, 5);
    const auto queued = [&](int index) {
        const std::vector<int> queue = p.pane->GetThumbnailQueue();
        return std::find(queue.begin(), queue.end(), index) != queue.end();
    };
    for (int i = 0; i <= 5; ++i) QVERIFY(queued(i));
    // Nothing beyond the list is queued.
    p.pane->OnThumbnailRequest(18, 5000);
    QVERIFY(queued(18) && queued(19));
    for (int index : p.pane->GetThumbnailQueue()) QVERIFY(index < 20);
}

// Destroying a pane while its worker is inside an extraction returns just
// after that extraction; no other starts, and the redraw it posted dies
// with the pane.
void ThumbnailWorkerTest::destroyingThePaneWaitsForThePictureInProgress() {
    // The tree outlives the pane and its worker.
    ResultTreeBuilder tree("Root");
    Pane p;
    CNode* folder = tree.Folder(tree.Root(), "F");
    for (int i = 0; i < 5; ++i) tree.File(folder, "a.png", 1000);
    p.disk.SetDefaultBytes(PictureBytes(QSize(10, 10), Qt::red, "PNG"));
    p.disk.Hold();
    p.Show();
    p.pane->ShowFolderWithRoot(tree.Root(), folder);
    p.pane->OnThumbnailRequest(0, 4);
    p.disk.WaitEntered();
    QVERIFY(!p.pane->GetThumbnailQueue().empty());

    std::mutex lock;
    std::condition_variable changed;
    bool deleting = false;
    std::thread releaser([&] {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return deleting; });
        p.disk.Release();
    });
    const int redraws = g_redraws;
    {
        std::lock_guard guard(lock);
        deleting = true;
        changed.notify_all();
    }
    delete p.pane;
    p.pane = nullptr;
    QCOMPARE(p.disk.Returned(), 1);
    QCOMPARE(p.disk.Calls(), 1);
    releaser.join();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(g_redraws.load(), redraws);
}

void ThumbnailWorkerTest::aFillDuringAnExtractionReturnsAtOnce_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("another fill") << "fill";
    QTest::newRow("a sort") << "sort";
}

// While the worker is held inside the extraction of entry 0, a fill (or a
// sort that moves the entries) returns at once; released, the worker
// throws that picture away instead of storing it under index 0, which now
// shows another entry, and goes on with the new entry 0.
void ThumbnailWorkerTest::aFillDuringAnExtractionReturnsAtOnce() {
    QFETCH(QString, change);
    // The tree outlives the pane and its worker.
    ResultTreeBuilder tree("Root");
    Pane p;
    CNode* folder = tree.Folder(tree.Root(), "F");
    CNode* a = tree.File(folder, "a.png", 3000);
    CNode* b = tree.File(folder, "b.png", 1000);
    CNode* c = tree.File(folder, "c.png", 2000);
    p.disk.SetBytes(a, PictureBytes(QSize(10, 10), Qt::red, "PNG"));
    p.disk.SetDefaultBytes(PictureBytes(QSize(10, 10), Qt::blue, "PNG"));
    p.disk.Hold();
    p.Show();
    p.pane->ShowFolderWithRoot(tree.Root(), folder);
    p.pane->OnThumbnailRequest(0, 2);
    QCOMPARE(p.disk.WaitEntered(), a);
    if (change == "fill") {
        p.pane->SetEntries({c, b});
    } else {
        p.pane->GetReportView()->SortByColumn(SORT_KEY_SIZE);
        QCOMPARE(p.pane->GetNodeAt(0), b);
    }
    QCOMPARE(p.disk.Returned(), 0);
    CNode* now = p.pane->GetNodeAt(0);
    p.pane->OnThumbnailRequest(0, 0);
    p.disk.ReleaseOne();
    // The next extraction is the new entry 0's: a's was done with by then.
    QCOMPARE(p.disk.WaitEntered(2), now);
    QVERIFY(!p.pane->HasThumbnail(0));
    p.disk.Release();
    QImage picture;
    QTRY_VERIFY_WITH_TIMEOUT(p.pane->HasThumbnail(0, &picture), kStateWaitMs);
    QCOMPARE_COLOUR(picture.pixelColor(5, 5), QColor(Qt::blue));
}

// Clearing the pane while its worker is inside an extraction waits until
// the extraction is over; then the tree can go, and the worker, which read
// the entry until the last moment, touched nothing freed.
void ThumbnailWorkerTest::clearWaitsUntilTheWorkerHoldsNoEntry() {
    auto tree = std::make_unique<ResultTreeBuilder>("Root");
    Pane p;
    CNode* folder = tree->Folder(tree->Root(), "F");
    for (int i = 0; i < 8; ++i) tree->File(folder, "a.png", 1000);
    p.disk.SetDefaultBytes(PictureBytes(QSize(10, 10), Qt::red, "PNG"));
    std::atomic<int> read{0};
    p.disk.SetAfterWrite([&](CNode* node) {
        const iProfile* profile = node->GetProfile();
        read += std::strlen(profile->GetName()) + int(profile->GetSize() > 0);
    });
    p.disk.Hold();
    p.Show();
    p.pane->ShowFolderWithRoot(tree->Root(), folder);
    p.pane->OnThumbnailRequest(0, 7);
    p.disk.WaitEntered();

    std::mutex lock;
    std::condition_variable changed;
    bool clearing = false;
    std::thread releaser([&] {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return clearing; });
        p.disk.Release();
    });
    {
        std::lock_guard guard(lock);
        clearing = true;
        changed.notify_all();
    }
    p.pane->Clear();
    QCOMPARE(p.disk.Returned(), p.disk.Calls());
    QCOMPARE(p.pane->GetItemCount(), 0u);
    QVERIFY(p.pane->GetThumbnailQueue().empty());
    QVERIFY(!p.pane->HasThumbnail(0));
    tree.reset();
    releaser.join();
    QCoreApplication::processEvents();
    QVERIFY(read > 0);
}

// 200 panes made and destroyed, some with a worker inside an extraction:
// the thread count ends where it began (and the leak checker of the
// sanitizer build finds nothing).
void ThumbnailWorkerTest::manyPanesLeaveNoThread() {
    ShownPageOverride page{PAGE_FILE_FOUND};
    const int before = ThreadCount();
    ScriptedExtractor disk;
    disk.SetDefaultBytes(PictureBytes(QSize(10, 10), Qt::red, "PNG"));
    ResultTreeBuilder tree("Root");
    CNode* folder = tree.Folder(tree.Root(), "F");
    std::vector<CNode*> files;
    for (int i = 0; i < 3; ++i) files.push_back(tree.File(folder, "a.png", 1000));
    for (int i = 0; i < 200; ++i) {
        auto* pane = new TestPane;
        pane->SetThumbnailExtractor(disk.Extractor());
        if (i % 20 == 0) {
            pane->resize(400, 300);
            pane->ShowThumbnailView();
            pane->show();
            pane->ShowFolderWithRoot(tree.Root(), folder);
            pane->OnThumbnailRequest(0, 2);
        }
        delete pane;
    }
    QCoreApplication::processEvents();
    QCOMPARE(ThreadCount(), before);
}

GUI_TEST_MAIN(ThumbnailWorkerTest)
#include "thumbnailworker_test.moc"

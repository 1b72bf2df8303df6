// The preview from a file in a result list to the dialog, with the engine's
// own copy into the private folder: a text file, a picture with a non-ASCII
// name, and a file too large to copy, stepped through with Next and Prev; a
// deleted JPEG whose first cluster the tree guessed, shown with the caution
// in the notice line; a picture on a disk that is gone, shown as the picture
// that says so; a deleted photo whose proof is owed shown from the one
// decode that proves it.
#include <QBuffer>
#include <QLabel>
#include <QTextBlock>

#include <cstring>
#include <memory>
#include <vector>

#include "device/database.h"
#include "device/device.h"
#include "device/idevice.h"
#include "deep_scan/jpegentropycheck.h"
#include "filesystem/node.h"
#include "filesystem/rootnode.h"
#include "gui/support/fatfixtureresult.h"
#include "gui/support/guitest.h"
#include "gui/support/listedpicturecard.h"
#include "gui/support/thumbnailfakes.h"
#include "recovery/filedatawriter.h"
#include "recovery/recoverytest.h"
#include "app/loadfiledlg.h"
#include "session/previewcommand.h"
#include "support/encodedjpeg.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/buttonex/buttonex.h"
#include "tools/previewsystem/filepreviewdlg.h"
#include "tools/previewsystem/filepreviewedit.h"
#include "tools/previewsystem/imagewindow.h"
#include "tools/previewsystem/previewcommandhost.h"
#include "tools/uiapi/imagefilereader.h"

namespace {

constexpr uint32_t kSector = 512;

class MemoryDisk : public iDevice {
public:
    explicit MemoryDisk(uint64_t sectors) : m_bytes(sectors * kSector) {}
    bool Read(void* buffer, uint64_t first, uint64_t count, uint32_t bps) override {
        if (bps != kSector || (first + count) * kSector > m_bytes.size()) return false;
        std::memcpy(buffer, m_bytes.data() + first * kSector, count * kSector);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / kSector; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    void Put(uint64_t sector, const QByteArray& bytes) { std::memcpy(m_bytes.data() + sector * kSector, bytes.data(), bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

// The list pane's walk over its items: folders skipped.
class ItemList : public IPreviewFileList {
public:
    std::vector<CNode*> items;
    int current = 0;
    CNode* GetPreviousFile(int index) override { return Walk(index, -1); }
    CNode* GetNextFile(int index) override { return Walk(index, +1); }
    int GetCurrentIndex() const override { return current; }
    bool HasPreviousFile(int index) const override { return Find(index, -1) >= 0; }
    bool HasNextFile(int index) const override { return Find(index, +1) >= 0; }
    int CountFiles() const override {
        int files = 0;
        for (CNode* node : items) files += !node->GetProfile()->IsFolder();
        return files;
    }

private:
    int Find(int index, int step) const {
        for (int i = index + step; i >= 0 && i < static_cast<int>(items.size()); i += step)
            if (!items[i]->GetProfile()->IsFolder()) return i;
        return -1;
    }
    CNode* Walk(int index, int step) {
        const int found = Find(index, step);
        if (found < 0) return nullptr;
        current = found;
        return items[found];
    }
};

// The entry at a path of names below node, null when there is none.
CNode* EntryAt(CNode* node, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        CNode* child = node ? node->GetFirstChild() : nullptr;
        while (child && !(child->GetProfile() && child->GetProfile()->GetName() &&
                          std::strcmp(child->GetProfile()->GetName(), name) == 0))
            child = child->GetNextSibling();
        node = child;
    }
    return node;
}

QLabel* Notice(CFilePreViewDlg& dialog) { return dialog.findChild<QLabel*>(QString::number(IDC_PREVIEW_NOTICE)); }

QByteArray Bytes(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

}  // namespace

class PreviewFlowTest : public QObject {
    Q_OBJECT

public:
    ~PreviewFlowTest() override {
        for (CNode* node : m_nodes) ReleaseNodeTree(node);
    }

private slots:
    void fromTheListToTheDialog();
    void aGuessedJpegIsShownWithItsCaution();
    void aPictureOnAGoneDiskShowsTheDiskPicture();
    void aDeletedPhotoIsDecodedOnce_data();
    void aDeletedPhotoIsDecodedOnce();

private:
    CNode* Entry(CTestProfile* profile) {
        m_profiles.emplace_back(profile);
        CNode* node = CNode::Create();
        node->SetProfile(profile);
        node->SetGeometry(0, 1);
        m_nodes.push_back(node);
        return node;
    }
    std::vector<std::unique_ptr<CTestProfile>> m_profiles;
    std::vector<CNode*> m_nodes;
};

void PreviewFlowTest::fromTheListToTheDialog() {
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBytesPerSector = db->m_bytesPerSector.exchange(kSector);
    MemoryDisk disk(64);
    db->m_currentDevice = &disk;

    const QByteArray text = "Dear diary,\nthe disk clicked twice.\n";
    disk.Put(1, text);
    auto* notes = new CTestProfile("notes.txt", text.size());
    notes->m_runs = {{1, 1}};

    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    disk.Put(10, png);
    auto* photo = new CTestProfile("Fotoalbum \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.png", png.size());
    photo->m_runs = {{10, static_cast<int64_t>((png.size() + kSector - 1) / kSector)}};
    photo->m_validFields |= PROFILE_FIELD_ATTRIBUTES | PROFILE_FIELD_SIZE;

    auto* big = new CTestProfile("big.iso", CPreviewCommand::kMaxPreviewBytes + 1);
    big->m_validFields |= PROFILE_FIELD_ATTRIBUTES | PROFILE_FIELD_SIZE;

    ItemList list;
    list.items = {Entry(notes), Entry(CTestProfile::Folder("Photos")), Entry(photo), Entry(big)};

    // The double click on the first file.
    CPreviewCommand command;
    command.OpenFile(list.items[0], 0, list.HasPreviousFile(0), list.HasNextFile(0));
    CPreviewCommandHost host(&command, &list);
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    auto* textView = dialog.findChild<CTextFilePreViewEdit*>();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    QCOMPARE(textView->document()->firstBlock().text(), QString("Dear diary, \t"));
    QVERIFY(!dialog.findChild<CButtonEx*>(QString::number(IDC_PREVIEW_PREV))->isVisible());

    dialog.OnNextFile();  // past the folder, to the picture
    QCOMPARE(command.m_currentNode, list.items[2]);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
    auto* image = dialog.findChild<CImageWindow*>();
    QVERIFY(image->HasImage());
    QCOMPARE(image->GetPicture().size(), QSize(64, 48));
    QCOMPARE(dialog.findChild<QLabel*>(QString::number(IDC_PREVIEW_FILENAME))->text(),
             QString::fromUtf8("Fotoalbum \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.png"));

    dialog.OnNextFile();  // too large to copy: its picture
    QCOMPARE(command.m_previewPath, std::string(kPreviewFailureTooLarge));
    QVERIFY(image->HasImage());
    QVERIFY(!dialog.findChild<CButtonEx*>(QString::number(IDC_PREVIEW_NEXT))->isVisible());

    dialog.OnPrevFile();
    dialog.OnPrevFile();
    QCOMPARE(command.m_currentNode, list.items[0]);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    CPreviewCommand::RemoveCopies();

    db->m_currentDevice = nullptr;
    db->m_bytesPerSector = savedBytesPerSector;
}

// fat/deleted32.img: WIN/w4.jpg's own start lies under a live file, and its
// other candidate holds y.jpg, a smaller picture: laid out from there, its
// first cluster guessed. Its bytes are read: the preview shows the picture,
// and the notice line says the start was guessed, over the picture.
void PreviewFlowTest::aGuessedJpegIsShownWithItsCaution() {
    FatFixtureResult fat("deleted32", true);
    QVERIFY(fat.Root());
    CNode* photo = EntryAt(fat.Root(), {"WIN", "?4.jpg"});
    QVERIFY(photo);
    QVERIFY(photo->GetProfile()->GetStatus() & PROFILE_STATUS_FIRST_CLUSTER_GUESSED);
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = fat.Device();

    CPreviewCommand command;
    command.OpenFile(photo, 0, false, false);
    QCOMPARE(command.m_previewCaution, PreviewCautionFor(kReasonFirstClusterGuessed));
    CPreviewCommandHost host(&command, nullptr);
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
    auto* image = dialog.findChild<CImageWindow*>();
    QVERIFY(image->HasImage());
    QVERIFY(image->GetPicture().size() != CResourceImages::ResImage(kPreviewFailureError).size());
    QVERIFY(Notice(dialog)->isVisible());
    QCOMPARE(Notice(dialog)->text(), QString::fromStdString(PreviewCautionFor(kReasonFirstClusterGuessed)));
    CPreviewCommand::RemoveCopies();
    db->m_currentDevice = nullptr;
}

// A picture on a disk that was listed, then unplugged and listed again: its
// bytes cannot be read from anything, so the preview shows the picture that
// says the scanned disk is not there, not a copy of zeros, and no caution.
void PreviewFlowTest::aPictureOnAGoneDiskShowsTheDiskPicture() {
    const QByteArray jpeg = PictureBytes(QSize(40, 30), Qt::darkGreen, "JPEG");
    QVERIFY(size_t(jpeg.size()) <= 32 * kSector);
    ListedPictureCard card(jpeg);
    QVERIFY(card.Listed());
    CDataBase* db = CDataBase::GetInstance();
    QCOMPARE(db->m_devices.size(), size_t(1));
    const uint32_t savedBytesPerSector = db->m_bytesPerSector.exchange(kSector);
    db->m_currentDevice = db->m_devices[0];
    auto* profile = new CTestProfile("photo.jpg", jpeg.size());
    const auto sectors = static_cast<int64_t>((jpeg.size() + kSector - 1) / kSector);
    profile->m_runs = {{ListedPictureCard::kPictureSector, sectors}};
    CNode* photo = Entry(profile);

    CPreviewCommand command;
    command.OpenFile(photo, 0, false, false);  // there: a copy
    QVERIFY(command.m_previewPath != kPreviewFailureDiskAway);
    QCOMPARE(ReadFileBytes(command.m_previewPath).size(), size_t(jpeg.size()));

    card.Unplug();
    command.OpenFile(photo, 0, false, false);
    QCOMPARE(command.m_previewPath, std::string(kPreviewFailureDiskAway));
    QVERIFY(command.m_previewCaution.empty());
    CPreviewCommandHost host(&command, nullptr);
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    auto* image = dialog.findChild<CImageWindow*>();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
    QCOMPARE(image->GetPicture().size(), CResourceImages::ResImage(kPreviewFailureDiskAway).size());
    QVERIFY(!Notice(dialog)->isVisible());
    CPreviewCommand::RemoveCopies();
    db->m_currentDevice = nullptr;
    db->m_bytesPerSector = savedBytesPerSector;
}

void PreviewFlowTest::aDeletedPhotoIsDecodedOnce_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("checkDecodes");
    QTest::addColumn<int>("windowDecodes");
    QTest::addColumn<QString>("caution");
    QTest::addColumn<bool>("asThePage");  // extracted through CLoadFileDlg
    const int D = PROFILE_STATUS_DELETED;
    const QByteArray photo = Bytes(EncodedJpeg(1200, 900, 90, [](int y, uint8_t* row) {
        for (int x = 0; x < 1200; ++x) {
            row[3 * x] = uint8_t(x * 255 / 1199);
            row[3 * x + 1] = uint8_t(y * 255 / 899);
            row[3 * x + 2] = uint8_t(((x * 7) ^ (y * 13)) & 0xFF);
        }
    }));
    const QString guessed = QString::fromStdString(PreviewCautionFor(kReasonFirstClusterGuessed));
    QTest::newRow("deleted photo") << photo << D << 1 << 0 << QString() << false;
    QTest::newRow("deleted photo, as the page extracts it") << photo << D << 1 << 0 << QString() << true;
    QTest::newRow("deleted photo, start guessed") << photo << (D | PROFILE_STATUS_FIRST_CLUSTER_GUESSED) << 1 << 0
                                                  << guessed << true;
    QTest::newRow("progressive") << Bytes(LoadFixture("jpegfiles/cjpeg-progressive.jpg")) << D << 1 << 0 << QString()
                                 << false;
    QTest::newRow("grey") << Bytes(LoadFixture("jpegfiles/cjpeg-grey.jpg")) << D << 1 << 0 << QString() << false;
    QTest::newRow("CMYK") << CmykJpeg(QSize(640, 480)) << D << 1 << 0 << QString() << false;
    QTest::newRow("live photo") << photo << 0 << 0 << 1 << QString() << true;
}

// A deleted photo whose proof is owed: the copy's check decodes it at its own
// size, and the preview shows that picture without decoding the copy; shown
// again, with the proof made, the copy is decoded and looks the same. With
// RESCUE_SAVE_GRABS set to a folder, both dialogs are saved there.
void PreviewFlowTest::aDeletedPhotoIsDecodedOnce() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(int, checkDecodes);
    QFETCH(int, windowDecodes);
    QFETCH(QString, caution);
    QFETCH(bool, asThePage);
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBytesPerSector = db->m_bytesPerSector.exchange(kSector);
    const uint64_t sectors = (uint64_t(bytes.size()) + kSector - 1) / kSector;
    MemoryDisk disk(16 + sectors + 8);
    disk.Put(16, bytes);
    db->m_currentDevice = &disk;
    auto* profile = new CTestProfile("IMG_0001.JPG", bytes.size());
    profile->m_validFields |= PROFILE_FIELD_ATTRIBUTES | PROFILE_FIELD_SIZE;
    profile->m_runs = {{16, int64_t(sectors)}};
    profile->SetStatusBits(uint8_t(status));
    CNode* photo = Entry(profile);
    const QImage expected = QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!expected.isNull());

    QImage shown[2];
    for (int round = 0; round < 2; ++round) {
        const uint64_t checks = CJpegEntropyCheck::DecodesStarted();
        const uint64_t window = ImageFileDecodes();
        CPreviewCommand command(asThePage ? PreviewExtractor([&disk](CNode* node, const std::string& path) {
            CLoadFileDlg extraction(&disk, node, QString::fromStdString(path), nullptr, kPreviewPictureRequest);
            extraction.DoModal();
            return extraction.TakeOutcome();
        })
                                          : PreviewExtractor());
        command.OpenFile(photo, 0, false, false);
        CPreviewCommandHost host(&command, nullptr);
        CFilePreViewDlg dialog(&host);
        dialog.SetFilePath(host.GetPreviewPath());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
        // The proof made, the file is shown as any other: decoded by the view.
        QCOMPARE(int(CJpegEntropyCheck::DecodesStarted() - checks), round == 0 ? checkDecodes : 0);
        QCOMPARE(int(ImageFileDecodes() - window), round == 0 ? windowDecodes : 1);
        QCOMPARE(Notice(dialog)->isVisible(), !caution.isEmpty());
        if (!caution.isEmpty()) QCOMPARE(Notice(dialog)->text(), caution);
        // The picture handed over once: the command keeps none.
        QVERIFY(command.m_previewPicture.Empty());
        auto* image = dialog.findChild<CImageWindow*>();
        QVERIFY(image->HasImage());
        shown[round] = image->GetPicture();
        QCOMPARE(shown[round].format(), QImage::Format_ARGB32);
        const int difference = LargestDifference(shown[round], expected);
        QVERIFY2(difference >= 0 && difference <= 2, QByteArray::number(difference).constData());
        const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
        if (!folder.isEmpty() && QTest::currentDataTag() == QLatin1String("deleted photo, start guessed"))
            Grab(&dialog).save(QDir(folder).filePath(round == 0 ? QStringLiteral("preview-deleted-drawn-by-check.png")
                                                                : QStringLiteral("preview-deleted-decoded-again.png")));
    }
    // The same within rounding (CMYK's inks are made RGB by each decoder its own way).
    const int difference = LargestDifference(shown[0], shown[1]);
    QVERIFY2(difference >= 0 && difference <= 1, QByteArray::number(difference).constData());
    CPreviewCommand::RemoveCopies();
    db->m_currentDevice = nullptr;
    db->m_bytesPerSector = savedBytesPerSector;
}

GUI_TEST_MAIN(PreviewFlowTest)
#include "previewflow_test.moc"

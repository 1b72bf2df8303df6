// The preview dialog over a fake page: which view a file gets, the Hex and
// Text switch, Prev and Next, scrolling with its throttle and its ends, and
// files the views cannot load.
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QWheelEvent>

#include <filesystem>
#include <functional>
#include <vector>

#include "device/database.h"
#include "gui/support/guitest.h"
#include "gui/support/manualuiclock.h"
#include "gui/support/resulttreebuilder.h"
#include "tools/api/previewtext.h"
#include "tools/buttonex/buttonex.h"
#include "tools/previewsystem/filepreviewdlg.h"
#include "tools/previewsystem/filepreviewedit.h"
#include "tools/previewsystem/imagewindow.h"
#include "tools/previewsystem/vscrollwnd.h"

namespace {

// The page's side: a list of files, each with the path its preview shows.
class FakeHost : public IFilePreviewHost {
public:
    struct Item {
        QString path;
        CNode* node;
    };
    void PreviewFile(int direction) override {
        ++previewCalls;
        // Runs once, while the step waits for its copy.
        if (during) {
            const std::function<void()> call = std::move(during);
            during = nullptr;
            call();
        }
        if (direction == 0 && current > 0) --current;
        if (direction == 1 && current + 1 < static_cast<int>(items.size())) ++current;
    }
    QString GetPreviewPath() const override { return items[current].path; }
    bool HasPreviousFile() const override { return current > 0; }
    bool HasNextFile() const override { return current + 1 < static_cast<int>(items.size()); }
    CNode* GetCurrentNode() const override { return items[current].node; }
    int CountFiles() const override { return static_cast<int>(items.size()); }

    std::vector<Item> items;
    int current = 0;
    int previewCalls = 0;
    std::function<void()> during;
};

QWidget* Child(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString::number(id)); }
CButtonEx* Button(QWidget* dialog, int id) { return dialog->findChild<CButtonEx*>(QString::number(id)); }
CTextFilePreViewEdit* TextView(QWidget* dialog) { return dialog->findChild<CTextFilePreViewEdit*>(); }
CHexFilePreViewEdit* HexView(QWidget* dialog) { return dialog->findChild<CHexFilePreViewEdit*>(); }
CImageWindow* ImageView(QWidget* dialog) { return dialog->findChild<CImageWindow*>(); }
CVscrollwnd* Strip(QWidget* dialog) { return dialog->findChild<CVscrollwnd*>(); }

// The first line a view shows.
QString FirstLine(QPlainTextEdit* view) { return view->document()->firstBlock().text(); }

// Lets the strip's posted requests arrive.
void Deliver() { QCoreApplication::processEvents(); }

}  // namespace

class FilePreViewDlgTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void aPictureGetsTheImageView();
    void aTextFileGetsTheTextViewWithTheHexButton();
    void hexShowsTheHexViewFromItsFirstLine();
    void prevAndNextFollowTheList_data();
    void prevAndNextFollowTheList();
    void nextLoadsTheNextFileAndShowsPrev();
    void aSecondPressDuringAnExtractionIsIgnored();
    void twoStepsWithinTheThrottleShowTheFirstPage();
    void aStepToAnEndIsAlwaysShown();
    void theWheelMovesOneLinePerEvent();
    void topAndBottomFromTheStrip();
    void anEmptyFileShowsNothingAndDoesNotScroll();
    void aFileOverTheLimitShowsNothing();
    void aThumbDragReachesTheLastPageOfAHundredMebibytes();
    void aFailurePictureComesFromTheResources();
    void framesAndColours();
    void lookAtThePreview();

private:
    QString WriteText(const QString& name, const QByteArray& bytes);
    QString WritePicture(const QString& name, const QSize& size, const QColor& colour);

    QTemporaryDir m_dir;
    ResultTreeBuilder m_tree;
};

void FilePreViewDlgTest::init() { CDataBase::GetInstance()->m_previewHexMode = 0; }

QString FilePreViewDlgTest::WriteText(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return file.fileName();
}

QString FilePreViewDlgTest::WritePicture(const QString& name, const QSize& size, const QColor& colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = m_dir.filePath(name);
    return image.save(path, "PNG") ? path : QString();
}

namespace {

QByteArray Lines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "line " + QByteArray::number(i) + "\n";
    return text;
}

}  // namespace

void FilePreViewDlgTest::aPictureGetsTheImageView() {
    FakeHost host;
    host.items = {{WritePicture("red.png", {200, 100}, Qt::red), m_tree.File(nullptr, "red.png", 500)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
    QVERIFY(ImageView(&dialog)->isVisible());
    QVERIFY(!TextView(&dialog)->isVisible());
    QVERIFY(!HexView(&dialog)->isVisible());
    QVERIFY(!Strip(&dialog)->isVisible());
    QVERIFY(!Button(&dialog, IDC_PREVIEW_HEX)->isVisible());
    QVERIFY(!Button(&dialog, IDC_PREVIEW_TEXT)->isVisible());
    QVERIFY(!Child(&dialog, IDC_PREVIEW_NOTICE)->isVisible());
    QCOMPARE(CDataBase::GetInstance()->m_previewHexMode, 0);
    const QImage shot = Grab(ImageView(&dialog));
    QCOMPARE_COLOUR(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::red));
    QCOMPARE(static_cast<QLabel*>(Child(&dialog, IDC_PREVIEW_FILENAME))->text(), QString("red.png"));
}

void FilePreViewDlgTest::aTextFileGetsTheTextViewWithTheHexButton() {
    FakeHost host;
    host.items = {{WriteText("notes.txt", Lines(100)), m_tree.File(nullptr, "notes.txt", 100)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    QVERIFY(TextView(&dialog)->isVisible());
    QVERIFY(Strip(&dialog)->isVisible());
    QVERIFY(!ImageView(&dialog)->isVisible());
    QVERIFY(Button(&dialog, IDC_PREVIEW_HEX)->isVisible());
    QVERIFY(!Button(&dialog, IDC_PREVIEW_TEXT)->isVisible());
    QVERIFY(Child(&dialog, IDC_PREVIEW_NOTICE)->isVisible());
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line 0 \t"));
    QCOMPARE(dialog.GetTextLineCount(), 100u);
    QCOMPARE(dialog.GetPosition().min, 0);
    QCOMPARE(dialog.GetPosition().max, 100);
    QCOMPARE(dialog.GetPosition().pos, 0);
    QCOMPARE(dialog.GetPosition().page, TextView(&dialog)->GetLinesPerPage());
    QVERIFY(Strip(&dialog)->GetScrollBar()->isEnabled());
    // A lookup by id finds the view, not the button of the same id.
    QCOMPARE(Child(&dialog, IDC_PREVIEW_HEX), static_cast<QWidget*>(HexView(&dialog)));
}

void FilePreViewDlgTest::hexShowsTheHexViewFromItsFirstLine() {
    ManualUiClock clock;
    FakeHost host;
    host.items = {{WriteText("notes.txt", Lines(100)), m_tree.File(nullptr, "notes.txt", 100)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    clock.Advance(500);
    dialog.OnVScroll(SB_PAGEDOWN);
    QVERIFY(dialog.GetPosition().pos > 0);

    const QRect textButtonPlace = Button(&dialog, IDC_PREVIEW_HEX)->geometry();
    QTest::mouseClick(Button(&dialog, IDC_PREVIEW_HEX), Qt::LeftButton);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_HEX);
    QCOMPARE(CDataBase::GetInstance()->m_previewHexMode, 1);
    QVERIFY(HexView(&dialog)->isVisible());
    QVERIFY(!TextView(&dialog)->isVisible());
    QCOMPARE(dialog.GetPosition().pos, 0);
    QCOMPARE(dialog.GetPosition().max, static_cast<int>(dialog.GetHexLineCount()));
    QCOMPARE(FirstLine(HexView(&dialog)), QString("   Offset  \t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\t\t\tANSI ASCII"));
    QVERIFY(HexView(&dialog)->document()->findBlockByNumber(1).text().startsWith("00000000\t"));
    QVERIFY(!Button(&dialog, IDC_PREVIEW_HEX)->isVisible());
    QVERIFY(Button(&dialog, IDC_PREVIEW_TEXT)->isVisible());
    QCOMPARE(Button(&dialog, IDC_PREVIEW_TEXT)->geometry(), textButtonPlace);

    QTest::mouseClick(Button(&dialog, IDC_PREVIEW_TEXT), Qt::LeftButton);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    QCOMPARE(CDataBase::GetInstance()->m_previewHexMode, 0);
    QCOMPARE(dialog.GetPosition().pos, 0);
    QCOMPARE(dialog.GetPosition().max, 100);
    QVERIFY(Button(&dialog, IDC_PREVIEW_HEX)->isVisible());
}

void FilePreViewDlgTest::prevAndNextFollowTheList_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("prev");
    QTest::addColumn<bool>("next");
    QTest::newRow("one file") << 1 << 0 << false << false;
    QTest::newRow("first of three") << 3 << 0 << false << true;
    QTest::newRow("middle of three") << 3 << 1 << true << true;
    QTest::newRow("last of three") << 3 << 2 << true << false;
}

void FilePreViewDlgTest::prevAndNextFollowTheList() {
    QFETCH(int, files);
    QFETCH(int, current);
    QFETCH(bool, prev);
    QFETCH(bool, next);
    FakeHost host;
    for (int i = 0; i < files; ++i) {
        const QString name = QString("f%1.txt").arg(i);
        host.items.push_back({WriteText(name, Lines(3)), m_tree.File(nullptr, name.toUtf8().constData(), 10)});
    }
    host.current = current;
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QCOMPARE(Button(&dialog, IDC_PREVIEW_PREV)->isVisible(), prev);
    QCOMPARE(Button(&dialog, IDC_PREVIEW_NEXT)->isVisible(), next);
}

void FilePreViewDlgTest::nextLoadsTheNextFileAndShowsPrev() {
    FakeHost host;
    host.items = {{WriteText("a.txt", "first file\n"), m_tree.File(nullptr, "a.txt", 11)},
                  {WritePicture("b.png", {50, 40}, Qt::blue), m_tree.File(nullptr, "b.png", 300)},
                  {WriteText("c.txt", "third file\n"), m_tree.File(nullptr, "c.txt", 11)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QVERIFY(!Button(&dialog, IDC_PREVIEW_PREV)->isVisible());

    QTest::mouseClick(Button(&dialog, IDC_PREVIEW_NEXT), Qt::LeftButton);
    QCOMPARE(host.current, 1);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
    QVERIFY(!Child(&dialog, IDC_PREVIEW_NOTICE)->isVisible());
    QVERIFY(Button(&dialog, IDC_PREVIEW_PREV)->isVisible());
    QVERIFY(Button(&dialog, IDC_PREVIEW_NEXT)->isVisible());
    QVERIFY(Button(&dialog, IDC_PREVIEW_PREV)->isEnabled());
    QCOMPARE(static_cast<QLabel*>(Child(&dialog, IDC_PREVIEW_FILENAME))->text(), QString("b.png"));

    QTest::mouseClick(Button(&dialog, IDC_PREVIEW_NEXT), Qt::LeftButton);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("third file \t"));
    QVERIFY(Child(&dialog, IDC_PREVIEW_NOTICE)->isVisible());
    QVERIFY(!Button(&dialog, IDC_PREVIEW_NEXT)->isVisible());

    // From hex mode, Prev starts the new file in the text view.
    dialog.OnShowHex();
    QTest::mouseClick(Button(&dialog, IDC_PREVIEW_PREV), Qt::LeftButton);
    QTest::mouseClick(Button(&dialog, IDC_PREVIEW_PREV), Qt::LeftButton);
    QCOMPARE(host.current, 0);
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    QCOMPARE(CDataBase::GetInstance()->m_previewHexMode, 0);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("first file \t"));
    QVERIFY(!Button(&dialog, IDC_PREVIEW_PREV)->isVisible());
    QVERIFY(Button(&dialog, IDC_PREVIEW_NEXT)->isVisible());
}

void FilePreViewDlgTest::aSecondPressDuringAnExtractionIsIgnored() {
    FakeHost host;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        host.items.push_back({WriteText(name, name), m_tree.File(nullptr, name, 5)});
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    bool disabledMeanwhile = false;
    host.during = [&] {
        disabledMeanwhile = !Button(&dialog, IDC_PREVIEW_PREV)->isEnabled() &&
                            !Button(&dialog, IDC_PREVIEW_NEXT)->isEnabled();
        dialog.OnNextFile();  // as if a queued click arrived while the copy was made
    };
    dialog.OnNextFile();
    QVERIFY(disabledMeanwhile);
    QCOMPARE(host.previewCalls, 1);
    QCOMPARE(host.current, 1);
    QVERIFY(Button(&dialog, IDC_PREVIEW_NEXT)->isEnabled());
}

void FilePreViewDlgTest::twoStepsWithinTheThrottleShowTheFirstPage() {
    ManualUiClock clock;
    FakeHost host;
    host.items = {{WriteText("long.txt", Lines(500)), m_tree.File(nullptr, "long.txt", 4000)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    clock.Advance(150);
    dialog.OnVScroll(SB_LINEDOWN);
    QCOMPARE(dialog.GetPosition().pos, 1);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line 1 \t"));
    clock.Advance(10);
    dialog.OnVScroll(SB_LINEDOWN);
    QCOMPARE(dialog.GetPosition().pos, 2);
    QCOMPARE(Strip(&dialog)->GetScrollBar()->value(), 2);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line 1 \t"));
    clock.Advance(100);
    dialog.OnVScroll(SB_LINEDOWN);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line 3 \t"));
}

void FilePreViewDlgTest::aStepToAnEndIsAlwaysShown() {
    ManualUiClock clock;
    FakeHost host;
    host.items = {{WriteText("long.txt", Lines(500)), m_tree.File(nullptr, "long.txt", 4000)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    const int page = dialog.GetPosition().page;
    dialog.OnVScroll(SB_BOTTOM);  // no time has passed
    QCOMPARE(dialog.GetPosition().pos, 500 - page + 1);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line %1 \t").arg(500 - page));
    QCOMPARE(TextView(&dialog)->document()->lastBlock().text(), QString("line 499 \t"));
    dialog.OnVScroll(SB_TOP);
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line 0 \t"));
}

void FilePreViewDlgTest::theWheelMovesOneLinePerEvent() {
    ManualUiClock clock;
    FakeHost host;
    host.items = {{WriteText("long.txt", Lines(500)), m_tree.File(nullptr, "long.txt", 4000)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    CTextFilePreViewEdit* view = TextView(&dialog);
    const QPointF at(50, 50);
    QWheelEvent down(at, view->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &down);
    Deliver();
    QCOMPARE(dialog.GetPosition().pos, 1);
    clock.Advance(200);
    QWheelEvent up(at, view->mapToGlobal(at), QPoint(), QPoint(0, 15), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &up);
    Deliver();
    QCOMPARE(dialog.GetPosition().pos, 0);
    // Over the strip as well.
    QApplication::sendEvent(Strip(&dialog)->GetScrollBar(), &down);
    Deliver();
    QCOMPARE(dialog.GetPosition().pos, 1);
}

void FilePreViewDlgTest::topAndBottomFromTheStrip() {
    ManualUiClock clock;
    FakeHost host;
    host.items = {{WriteText("long.txt", Lines(500)), m_tree.File(nullptr, "long.txt", 4000)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QScrollBar* bar = Strip(&dialog)->GetScrollBar();
    // What the bar's context menu does.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(bar->value(), 0);  // the dialog decides, after the event
    Deliver();
    QCOMPARE(TextView(&dialog)->document()->lastBlock().text(), QString("line 499 \t"));
    QCOMPARE(bar->value(), bar->maximum());
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    Deliver();
    QCOMPARE(FirstLine(TextView(&dialog)), QString("line 0 \t"));
    // An arrow moves one line.
    clock.Advance(200);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Deliver();
    QCOMPARE(dialog.GetPosition().pos, 1);
    QCOMPARE(bar->value(), 1);
}

void FilePreViewDlgTest::anEmptyFileShowsNothingAndDoesNotScroll() {
    FakeHost host;
    host.items = {{WriteText("empty.bin", {}), m_tree.File(nullptr, "empty.bin", 0)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_TEXT);
    QVERIFY(Child(&dialog, IDC_PREVIEW_NOTICE)->isVisible());
    QCOMPARE(TextView(&dialog)->toPlainText(), QString());
    QCOMPARE(dialog.GetPosition().max, 0);
    QVERIFY(!Strip(&dialog)->GetScrollBar()->isEnabled());
    dialog.OnVScroll(SB_LINEDOWN);
    QCOMPARE(dialog.GetPosition().pos, 0);
    dialog.OnShowHex();
    QCOMPARE(HexView(&dialog)->toPlainText(), QString());
    QCOMPARE(dialog.GetPosition().max, 0);
}

void FilePreViewDlgTest::aFileOverTheLimitShowsNothing() {
    const QString path = WriteText("over.bin", {});
    std::filesystem::resize_file(path.toStdString(), CPreviewText::kMaxFileSize + 1);
    FakeHost host;
    host.items = {{path, m_tree.File(nullptr, "over.bin", CPreviewText::kMaxFileSize + 1)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(path);
    dialog.show();
    QCOMPARE(dialog.GetTextLineCount(), 0u);
    QCOMPARE(dialog.GetHexLineCount(), 0u);
    QCOMPARE(TextView(&dialog)->toPlainText(), QString());
    QVERIFY(Child(&dialog, IDC_PREVIEW_NOTICE)->isVisible());
}

void FilePreViewDlgTest::aThumbDragReachesTheLastPageOfAHundredMebibytes() {
    const QString path = WriteText("exact.bin", {});
    std::filesystem::resize_file(path.toStdString(), CPreviewText::kMaxFileSize);
    FakeHost host;
    host.items = {{path, m_tree.File(nullptr, "exact.bin", CPreviewText::kMaxFileSize)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(path);
    dialog.show();
    dialog.OnShowHex();
    QCOMPARE(dialog.GetHexLineCount(), 6553600u);
    QScrollBar* bar = Strip(&dialog)->GetScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum());
    Deliver();
    bar->setSliderDown(false);
    Deliver();
    QCOMPARE(dialog.GetPosition().pos, dialog.GetPosition().MaxPos());
    QVERIFY(HexView(&dialog)->document()->lastBlock().text().startsWith("063FFFF0\t\t00\t"));
}

void FilePreViewDlgTest::aFailurePictureComesFromTheResources() {
    FakeHost host;
    host.items = {{"res//failure_error.bmp", m_tree.File(nullptr, "broken.doc", 5000)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QCOMPARE(dialog.GetCurrentView(), PREVIEW_VIEW_IMAGE);
    QVERIFY(ImageView(&dialog)->HasImage());
    QCOMPARE(static_cast<QLabel*>(Child(&dialog, IDC_PREVIEW_FILENAME))->text(), QString("broken.doc"));
}

void FilePreViewDlgTest::framesAndColours() {
    FakeHost host;
    host.items = {{WriteText("notes.txt", Lines(3)), m_tree.File(nullptr, "notes.txt", 20)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    const QImage shot = Grab(&dialog);
    const int R = dialog.width(), B = dialog.height();
    QCOMPARE_COLOUR(shot.pixelColor(5, B - 5), QColor(252, 252, 252));      // background
    QCOMPARE_COLOUR(shot.pixelColor(39, 200), QColor(188, 188, 188));       // left frame line
    QCOMPARE_COLOUR(shot.pixelColor(R - 40, 200), QColor(188, 188, 188));   // right frame line
    QCOMPARE_COLOUR(shot.pixelColor(300, 29), QColor(188, 188, 188));       // top frame line
    QCOMPARE_COLOUR(shot.pixelColor(300, B - 40), QColor(188, 188, 188));   // bottom frame line
    QCOMPARE_COLOUR(shot.pixelColor(300, 0), QColor(188, 188, 188));        // top edge

    // The hex view's lines, in an empty part of it, in hex mode only.
    const QPoint low(0, 400);
    QImage text = Grab(TextView(&dialog)->viewport());
    QCOMPARE_COLOUR(text.pixelColor(CFilePreViewEdit::kOffsetLineX, low.y()), QColor(Qt::white));
    dialog.OnShowHex();
    QImage hex = Grab(HexView(&dialog)->viewport());
    QCOMPARE_COLOUR(hex.pixelColor(CFilePreViewEdit::kOffsetLineX, low.y()), QColor(191, 191, 191));
    QCOMPARE_COLOUR(hex.pixelColor(CFilePreViewEdit::kAsciiLineX, low.y()), QColor(191, 191, 191));
    // The rule under the header runs across the whole view.
    int rule = -1;
    for (int y = 1; y < 40 && rule < 0; ++y)
        if (Near(hex.pixelColor(hex.width() - 3, y), QColor(191, 191, 191))) rule = y;
    QVERIFY(rule > 0);
    QCOMPARE_COLOUR(hex.pixelColor(3, rule), QColor(191, 191, 191));
    QCOMPARE_COLOUR(hex.pixelColor(CFilePreViewEdit::kAsciiLineX + 40, low.y()), QColor(Qt::white));
}

void FilePreViewDlgTest::lookAtThePreview() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the preview");
    QImage picture(900, 600, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    for (int y = 0; y < 600; y += 60) picture.setPixelColor(450, y, Qt::white);
    QPainter painter(&picture);
    painter.fillRect(100, 100, 300, 200, QColor(240, 200, 40));
    painter.end();
    const QString picturePath = m_dir.filePath("photo.jpg");
    QVERIFY(picture.save(picturePath, "JPEG"));
    QByteArray text = "Recovered notes from the old laptop.\r\nShopping: bread, milk, caf\xC3\xA9.\r\n";
    for (int i = 0; i < 60; ++i) text += "Line " + QByteArray::number(i) + " of a long file\twith a tab.\n";
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
    bytes += "Hello, world";
    FakeHost host;
    host.items = {{picturePath, m_tree.File(nullptr, "photo.jpg", picture.sizeInBytes())},
                  {WriteText("notes.txt", text), m_tree.File(nullptr, "notes.txt", text.size())},
                  {WriteText("data.bin", bytes), m_tree.File(nullptr, "data.bin", bytes.size())},
                  {"res//preview_failure.bmp", m_tree.File(nullptr, "movie.avi", 80 << 20)}};
    CFilePreViewDlg dialog(&host);
    dialog.SetFilePath(host.GetPreviewPath());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(Grab(&dialog).save(QDir(folder).filePath("preview-image.png")));
    dialog.OnNextFile();
    QVERIFY(Grab(&dialog).save(QDir(folder).filePath("preview-text.png")));
    dialog.OnShowHex();
    QVERIFY(Grab(&dialog).save(QDir(folder).filePath("preview-hex-text.png")));
    dialog.OnNextFile();
    dialog.OnShowHex();
    QVERIFY(Grab(&dialog).save(QDir(folder).filePath("preview-hex.png")));
    dialog.OnVScroll(SB_BOTTOM);
    QVERIFY(Grab(&dialog).save(QDir(folder).filePath("preview-hex-end.png")));
    dialog.OnNextFile();
    QVERIFY(Grab(&dialog).save(QDir(folder).filePath("preview-failure.png")));
}

GUI_TEST_MAIN(FilePreViewDlgTest)
#include "filepreviewdlg_test.moc"

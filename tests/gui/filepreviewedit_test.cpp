// The hex and text views: loading, a page that fills the view, the wheel and
// the keys, and how bytes become characters.
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QWheelEvent>

#include <functional>
#include <memory>

#include "device/database.h"
#include "gui/support/guitest.h"
#include "tools/previewsystem/filepreviewedit.h"
#include "tools/previewsystem/vscrollwnd.h"
#include "tools/uiapi/resourceimages.h"

namespace {

QByteArray Lines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "line " + QByteArray::number(i) + "\n";
    return text;
}

QFont ViewFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    return font;
}

// A view that tells where its lines lie.
template <typename View>
class Measured : public View {
public:
    // The bottom of the last line, in viewport pixels, and a line's height.
    [[nodiscard]] QRectF LastLine() const {
        const QTextBlock last = this->document()->lastBlock();
        return this->blockBoundingGeometry(last).translated(this->contentOffset());
    }
};

void Wheel(QWidget* target, QPoint delta) {
    const QPointF at(20, 20);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

class FilePreViewEditTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void aFileThatCannotBeLoadedLeavesNoLines();
    void aPageFillsTheViewAndNoMore();
    void aFileAfterAnEmptyOneGetsAWholePage();
    void theWheelAsksForOneLinePerEvent();
    void keysMoveNothing();
    void hexShowsOneCharacterPerByte();
    void theProgramsPicturesLoadFromTheResources();
    void theHexViewDropsItsSelectionOnFocus();

private:
    QString Write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

void FilePreViewEditTest::init() { CDataBase::GetInstance()->m_previewHexMode = 0; }

QString FilePreViewEditTest::Write(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return file.fileName();
}

void FilePreViewEditTest::aFileThatCannotBeLoadedLeavesNoLines() {
    CTextFilePreViewEdit text;
    QVERIFY(text.SetFile(Write("a.txt", Lines(5))));
    text.ShowPage(0);
    QVERIFY(!text.toPlainText().isEmpty());
    QVERIFY(!text.SetFile(m_dir.filePath("missing.txt")));
    QCOMPARE(text.GetLineCount(), 0u);
    QCOMPARE(text.GetLinesPerPage(), 1);
    text.ShowPage(0);
    QCOMPARE(text.toPlainText(), QString());
    CHexFilePreViewEdit hex;
    QVERIFY(!hex.SetFile(QString()));
    QVERIFY(!hex.SetFile(m_dir.path()));
    hex.ShowPage(0);
    QCOMPARE(hex.toPlainText(), QString());  // no header either
}

void FilePreViewEditTest::aPageFillsTheViewAndNoMore() {
    for (bool hexMode : {false, true}) {
        std::unique_ptr<CFilePreViewEdit> view;
        std::function<QRectF()> lastLine;
        if (hexMode) {
            auto* hex = new Measured<CHexFilePreViewEdit>;
            lastLine = [hex] { return hex->LastLine(); };
            view.reset(hex);
        } else {
            auto* text = new Measured<CTextFilePreViewEdit>;
            lastLine = [text] { return text->LastLine(); };
            view.reset(text);
        }
        view->setFont(ViewFont());
        view->show();
        QVERIFY(view->SetFile(Write("long.txt", Lines(2000))));
        for (int windowHeight : {300, 301, 302, 303, 317, 400}) {
            view->resize(600, windowHeight);
            view->ShowPage(10);
            QCOMPARE(view->document()->blockCount(), view->GetLinesPerPage() + (hexMode ? 1 : 0));
            // The page's last line lies wholly inside the view, and one more would not.
            const QRectF last = lastLine();
            const int height = view->viewport()->height();
            QVERIFY2(last.bottom() <= height, qPrintable(QString("%1 > %2").arg(last.bottom()).arg(height)));
            QVERIFY2(last.bottom() + last.height() > height, qPrintable(QString::number(windowHeight)));
        }
    }
}

void FilePreViewEditTest::aFileAfterAnEmptyOneGetsAWholePage() {
    CTextFilePreViewEdit view;
    view.setFont(ViewFont());
    view.resize(600, 400);
    view.show();
    QVERIFY(view.SetFile(Write("one.txt", Lines(100))));
    const int perPage = view.GetLinesPerPage();
    QVERIFY(perPage > 10);
    QVERIFY(view.SetFile(Write("empty.txt", {})));
    QVERIFY(!view.SetFile(m_dir.filePath("gone.txt")));
    QCOMPARE(view.GetLinesPerPage(), 1);
    // No resize comes between: the next file still gets a page of lines.
    QVERIFY(view.SetFile(Write("two.txt", Lines(100))));
    QCOMPARE(view.GetLinesPerPage(), perPage);
}

void FilePreViewEditTest::theWheelAsksForOneLinePerEvent() {
    CVscrollwnd strip;
    CTextFilePreViewEdit view;
    view.resize(300, 200);
    view.SetNotifyWnd(&strip);
    QVERIFY(view.SetFile(Write("w.txt", Lines(100))));
    QSignalSpy requests(&strip, &CVscrollwnd::VScroll);
    Wheel(view.viewport(), {0, -360});  // three notches at once
    QCOMPARE(requests.count(), 0);      // posted, not sent
    QCoreApplication::processEvents();
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.takeFirst().at(0).toInt(), static_cast<int>(SB_LINEDOWN));
    Wheel(view.viewport(), {0, 15});  // a touchpad's small step
    QCoreApplication::processEvents();
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.takeFirst().at(0).toInt(), static_cast<int>(SB_LINEUP));
    Wheel(view.viewport(), {-120, 0});  // sideways: the view's own
    QCoreApplication::processEvents();
    QCOMPARE(requests.count(), 0);
}

void FilePreViewEditTest::keysMoveNothing() {
    CHexFilePreViewEdit view;
    view.resize(300, 200);
    view.show();
    QVERIFY(view.SetFile(Write("k.bin", Lines(100))));
    view.ShowPage(0);
    const QString before = view.toPlainText();
    const int across = view.horizontalScrollBar()->value();
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Right, Qt::Key_A, Qt::Key_Delete}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_A ? "a" : "");
        QApplication::sendEvent(&view, &press);
        QVERIFY(press.isAccepted());
    }
    QCOMPARE(view.toPlainText(), before);
    QCOMPARE(view.horizontalScrollBar()->value(), across);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &escape);
    QVERIFY(!escape.isAccepted());  // left to the dialog, which closes
    QCOMPARE(view.contextMenuPolicy(), Qt::NoContextMenu);
}

void FilePreViewEditTest::hexShowsOneCharacterPerByte() {
    const QByteArray bytes("caf\xC3\xA9 \x80\xE9\x81\x7F", 10);
    CHexFilePreViewEdit hex;
    QVERIFY(hex.SetFile(Write("c.bin", bytes)));
    hex.ShowPage(0);
    const QString line = hex.document()->findBlockByNumber(1).text();
    QVERIFY2(line.endsWith(QString::fromUtf16(u"\t\tcaf\u00C3\u00A9 \u20AC\u00E9\u0081\u007F\t")), qPrintable(line));
    CTextFilePreViewEdit text;
    QVERIFY(text.SetFile(Write("c.txt", bytes)));
    text.ShowPage(0);
    QVERIFY(text.toPlainText().startsWith(QString::fromUtf16(u"caf\u00E9 ")));
}

void FilePreViewEditTest::theProgramsPicturesLoadFromTheResources() {
    CHexFilePreViewEdit hex;
    QVERIFY(hex.SetFile("res//failure_error.bmp"));
    QFile resource(CResourceImages::ResPath("failure_error.bmp"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QCOMPARE(hex.GetLineCount(), static_cast<uint32_t>((resource.size() + 15) / 16));
}

void FilePreViewEditTest::theHexViewDropsItsSelectionOnFocus() {
    CHexFilePreViewEdit hex;
    hex.show();
    QVERIFY(hex.SetFile(Write("s.bin", Lines(5))));
    hex.ShowPage(0);
    QTextCursor all = hex.textCursor();
    all.select(QTextCursor::Document);
    hex.setTextCursor(all);
    QVERIFY(hex.textCursor().hasSelection());
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(&hex, &focus);
    QVERIFY(!hex.textCursor().hasSelection());
}

GUI_TEST_MAIN(FilePreViewEditTest)
#include "filepreviewedit_test.moc"

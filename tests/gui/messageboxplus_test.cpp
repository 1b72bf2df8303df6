// The program's message box: what each kind shows, the answers the real
// dialog gives to keys and clicks, and the test responder that answers in
// its place.
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <functional>

#include "app/messageboxplus.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/resourceimages.h"

namespace {

CButtonEx* Button(QWidget* box, int id) { return box->findChild<CButtonEx*>(QString::number(id)); }

// The one picture the box shows, by its bitmap number; 0 when none or more
// than one are shown.
int ShownPicture(QWidget* box) {
    int shown = 0;
    for (int control = 1054; control <= 1057; ++control) {
        auto* label = box->findChild<QLabel*>(QString::number(control));
        if (!label || label->isHidden()) continue;
        if (shown) return 0;
        for (int id : {297, 298, 299, 300}) {
            if (label->pixmap().toImage() == CResourceImages::Image(id).convertToFormat(label->pixmap().toImage().format())) {
                shown = id;
            }
        }
    }
    return shown;
}

// Runs the box modally and does `act` to it once it is on screen.
int RunBox(CMessageBoxPlus& box, const std::function<void(CMessageBoxPlus&)>& act) {
    bool acted = false;
    QTimer::singleShot(0, &box, [&] {
        if (QApplication::activeModalWidget() == &box) {
            acted = true;
            act(box);
        }
    });
    const int answer = box.exec();
    return acted ? answer : -1;
}

}  // namespace

class MessageBoxPlusTest : public QObject {
    Q_OBJECT

private slots:
    void captionIsTheProgramsOwn();
    void aLongTextMakesTheBoxTaller();
    void kindDecidesButtonsAndPicture_data();
    void kindDecidesButtonsAndPicture();
    void questionPutsYesLeftOfNo();
    void realDialogAnswers_data();
    void realDialogAnswers();
    void closeBoxAnswersNo();
    void withoutParentItBelongsToTheMainWindow();
    void responderAnswersWithoutAWindow();
    void unscriptedQuestionIsAnsweredNo();
    void askWhileDropsAnAnswerThatCameTooLate();
    void lookAtTheBoxes();
};

void MessageBoxPlusTest::captionIsTheProgramsOwn() {
    CMessageBoxPlus box(MSGBOX_INFO, "Done.");
    QCOMPARE(box.windowTitle(), QString("Drevik Data Recovery Software"));
    QCOMPARE(box.size(), QSize(CMessageBoxPlus::kClientWidth, CMessageBoxPlus::kClientHeight));
    QVERIFY(!box.windowIcon().isNull());
}

void MessageBoxPlusTest::aLongTextMakesTheBoxTaller() {
    const QString text =
        "The destination path is on the disk being recovered. It's very dangerous for your data. please replace other "
        "hard drives for saving.\n3 files recovered to /media/someone/a-long-folder-name/another/Recovered Files1.";
    CMessageBoxPlus box(MSGBOX_ERROR, text);
    QVERIFY(box.height() > CMessageBoxPlus::kClientHeight);
    QCOMPARE(box.width(), CMessageBoxPlus::kClientWidth);
    auto* label = box.findChild<QLabel*>("1053");
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    // OK stays 40 pixels above the bottom, below the whole text.
    QCOMPARE(Button(&box, IDC_MSGBOX_OK)->geometry().top(), box.height() - 40);
    QVERIFY(label->geometry().bottom() < Button(&box, IDC_MSGBOX_OK)->geometry().top());
    QCOMPARE(box.GetText(), text);
}

void MessageBoxPlusTest::kindDecidesButtonsAndPicture_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("picture");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("yesNo");
    QTest::newRow("information") << int(MSGBOX_INFO) << 300 << true << false;
    QTest::newRow("warning") << int(MSGBOX_WARNING) << 298 << true << false;
    QTest::newRow("error") << int(MSGBOX_ERROR) << 299 << true << false;
    QTest::newRow("question") << int(MSGBOX_QUESTION) << 297 << false << true;
}

void MessageBoxPlusTest::kindDecidesButtonsAndPicture() {
    QFETCH(int, kind);
    QFETCH(int, picture);
    QFETCH(bool, ok);
    QFETCH(bool, yesNo);
    CMessageBoxPlus box(MessageBoxPlusType(kind), "Some text");
    QCOMPARE(!Button(&box, IDC_MSGBOX_OK)->isHidden(), ok);
    QCOMPARE(!Button(&box, IDC_MSGBOX_YES)->isHidden(), yesNo);
    QCOMPARE(!Button(&box, IDC_MSGBOX_NO)->isHidden(), yesNo);
    QCOMPARE(ShownPicture(&box), picture);
    if (ok) {
        // A notice's OK sits in the middle.
        const QRect r = Button(&box, IDC_MSGBOX_OK)->geometry();
        QCOMPARE(r.left() + r.width() / 2, box.width() / 2);
    }
}

void MessageBoxPlusTest::questionPutsYesLeftOfNo() {
    CMessageBoxPlus box(MSGBOX_QUESTION, "Are you sure to quit the software?");
    const QRect yes = Button(&box, IDC_MSGBOX_YES)->geometry();
    const QRect no = Button(&box, IDC_MSGBOX_NO)->geometry();
    QVERIFY(yes.right() < no.left());
    QCOMPARE(yes.top(), no.top());
    QVERIFY(no.right() < box.width());
}

void MessageBoxPlusTest::realDialogAnswers_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::newRow("Enter in a question") << int(MSGBOX_QUESTION) << "Enter" << int(MSGBOX_RESULT_OK);
    QTest::newRow("keypad Enter in a question") << int(MSGBOX_QUESTION) << "keypad Enter" << int(MSGBOX_RESULT_OK);
    QTest::newRow("Esc in a question") << int(MSGBOX_QUESTION) << "Esc" << int(MSGBOX_RESULT_NO);
    QTest::newRow("Yes") << int(MSGBOX_QUESTION) << "click 1035" << int(MSGBOX_RESULT_YES);
    QTest::newRow("No") << int(MSGBOX_QUESTION) << "click 1036" << int(MSGBOX_RESULT_NO);
    QTest::newRow("OK") << int(MSGBOX_ERROR) << "click 1034" << int(MSGBOX_RESULT_OK);
    QTest::newRow("Enter in a notice") << int(MSGBOX_INFO) << "Enter" << int(MSGBOX_RESULT_OK);
    QTest::newRow("Esc in a notice") << int(MSGBOX_WARNING) << "Esc" << int(MSGBOX_RESULT_NO);
    // A button that had the focus does not take Enter over.
    QTest::newRow("Enter after Yes had the focus") << int(MSGBOX_QUESTION) << "focus 1035, Enter"
                                                   << int(MSGBOX_RESULT_OK);
    // The hidden OK of a question answers no key, even holding the focus.
    QTest::newRow("Space on the hidden OK, then Esc") << int(MSGBOX_QUESTION) << "focus 1034, Space, Esc"
                                                      << int(MSGBOX_RESULT_NO);
}

void MessageBoxPlusTest::realDialogAnswers() {
    QFETCH(int, kind);
    QFETCH(QString, action);
    QFETCH(int, answer);
    CMessageBoxPlus box(MessageBoxPlusType(kind), "Are you sure you want to delete this record?");
    const int got = RunBox(box, [&](CMessageBoxPlus& b) {
        if (action.startsWith("focus ")) Button(&b, action.mid(6, 4).toInt())->setFocus();
        if (action.contains("Space")) QTest::keyClick(Button(&b, action.mid(6, 4).toInt()), Qt::Key_Space);
        if (action.endsWith("keypad Enter")) {
            QTest::keyClick(&b, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (action.endsWith("Enter")) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &b, Qt::Key_Return);
        } else if (action.endsWith("Esc")) {
            QTest::keyClick(&b, Qt::Key_Escape);
        } else if (action.startsWith("click ")) {
            QTest::mouseClick(Button(&b, action.mid(6).toInt()), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        }
    });
    QCOMPARE(got, answer);
}

void MessageBoxPlusTest::closeBoxAnswersNo() {
    CMessageBoxPlus box(MSGBOX_QUESTION, "Are you sure to quit the software?");
    QCOMPARE(RunBox(box, [](CMessageBoxPlus& b) { b.close(); }), int(MSGBOX_RESULT_NO));
}

void MessageBoxPlusTest::withoutParentItBelongsToTheMainWindow() {
    QMainWindow main;
    main.setGeometry(200, 150, 830, 600);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    CMessageBoxPlus box(MSGBOX_INFO, "The scan is finished.");
    QCOMPARE(box.parentWidget(), &main);
    QPoint centre;
    RunBox(box, [&](CMessageBoxPlus& b) {
        centre = b.frameGeometry().center();
        b.accept();
    });
    const QPoint mainCentre = main.frameGeometry().center();
    QVERIFY2((centre - mainCentre).manhattanLength() <= 4,
             qPrintable(QString("box at %1,%2, window at %3,%4")
                            .arg(centre.x()).arg(centre.y()).arg(mainCentre.x()).arg(mainCentre.y())));
}

void MessageBoxPlusTest::responderAnswersWithoutAWindow() {
    ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES, MSGBOX_RESULT_OK};
    bool anyWindowShown = true;
    responder.WhileOpen([&] {
        anyWindowShown = QApplication::activeModalWidget() != nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) anyWindowShown = anyWindowShown || w->isVisible();
    });
    CMessageBoxPlus question(MSGBOX_QUESTION, "Pause the scan?");
    QCOMPARE(question.exec(), int(MSGBOX_RESULT_YES));
    QVERIFY(!anyWindowShown);
    CMessageBoxPlus notice(MSGBOX_ERROR, "The destination lies on the source disk.");
    QCOMPARE(notice.exec(), int(MSGBOX_RESULT_OK));
    QCOMPARE(responder.AskedBoxes().size(), 2);
    QCOMPARE(responder.AskedBoxes()[0].kind, MSGBOX_QUESTION);
    QCOMPARE(responder.AskedBoxes()[0].text, QString("Pause the scan?"));
    QCOMPARE(responder.AskedBoxes()[1].kind, MSGBOX_ERROR);
    QCOMPARE(responder.Unscripted(), 0);
}

void MessageBoxPlusTest::unscriptedQuestionIsAnsweredNo() {
    ScriptedMessageBoxResponder responder;
    CMessageBoxPlus box(MSGBOX_QUESTION, "Stop the recovery?");
    QCOMPARE(box.exec(), int(MSGBOX_RESULT_NO));
    QCOMPARE(responder.Unscripted(), 1);
}

// A Pause question is open while the scan thread finishes: the answer must
// not be acted on for a scan that is gone.
void MessageBoxPlusTest::askWhileDropsAnAnswerThatCameTooLate() {
    bool scanRunning = true;
    const auto running = [&] { return scanRunning; };
    {
        ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
        QCOMPARE(CMessageBoxPlus::AskWhile(MSGBOX_QUESTION, "Pause?", running), std::optional<int>(MSGBOX_RESULT_YES));
    }
    {
        ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
        responder.WhileOpen([&] { scanRunning = false; });
        QCOMPARE(CMessageBoxPlus::AskWhile(MSGBOX_QUESTION, "Pause?", running), std::nullopt);
        QCOMPARE(responder.AskedBoxes().size(), 1);
    }
    {
        ScriptedMessageBoxResponder responder{MSGBOX_RESULT_YES};
        QCOMPARE(CMessageBoxPlus::AskWhile(MSGBOX_QUESTION, "Pause?", running), std::nullopt);
        QCOMPARE(responder.AskedBoxes().size(), 0);  // gone already: not asked
    }
}

// With RESCUE_SAVE_GRABS set to a folder, saves a picture of each kind there.
void MessageBoxPlusTest::lookAtTheBoxes() {
    const QString folder = qEnvironmentVariable("RESCUE_SAVE_GRABS");
    if (folder.isEmpty()) QSKIP("set RESCUE_SAVE_GRABS to a folder to save pictures of the boxes");
    const struct {
        MessageBoxPlusType kind;
        const char* text;
        const char* file;
    } boxes[] = {
        {MSGBOX_QUESTION, "Are you sure to quit the software?", "question.png"},
        {MSGBOX_INFO, "The recovery is finished. 1,204 files were saved.", "info.png"},
        {MSGBOX_WARNING, "Please select a partition or a disk to scan.", "warning.png"},
        {MSGBOX_ERROR, "The destination folder lies on the disk being scanned. Please choose another drive.",
         "error.png"},
    };
    for (const auto& b : boxes) {
        CMessageBoxPlus box(b.kind, b.text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(Grab(&box).save(QDir(folder).filePath(b.file)));
        box.hide();
    }
}

GUI_TEST_MAIN(MessageBoxPlusTest)
#include "messageboxplus_test.moc"

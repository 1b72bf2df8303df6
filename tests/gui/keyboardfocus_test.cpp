// The keyboard on every page of the wizard: a user walks home, through a
// lost-file scan, a lost-partition scan and the list of saved scans and back
// home, pressing Space, Enter and Tab on every page. A button hidden or
// disabled by the walk never keeps the focus and never answers a key: on the
// first page Space must not ask whether to return home.
#include <QTest>
#include <QTimer>

#include "app/mainframe.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/scanmodeselectpage.h"
#include "app/workscope.h"
#include "gui/support/guitest.h"
#include "gui/support/messageboxresponder.h"
#include "gui/support/pagehostharness.h"
#include "gui/support/savedscanfolder.h"
#include "platform/disks.h"
#include "platform/mountinfo.h"
#include "recovery/backgroundsave.h"
#include "recovery/resultfile.h"
#include "recovery/rsdata.h"
#include "support/mbrdiskimage.h"
#include "support/testfiles.h"
#include "tools/buttonex/buttonex.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace {

// Every picture button of the main window that is pressed or clicked, with
// whether it could be seen and used at that moment.
class ButtonWatch : public QObject {
public:
    explicit ButtonWatch(QWidget* window) {
        for (CButtonEx* button : window->findChildren<CButtonEx*>()) {
            connect(button, &QAbstractButton::pressed, this, [this, button] { Note(button); });
            connect(button, &QAbstractButton::clicked, this, [this, button] { Note(button); });
        }
    }
    // The buttons that answered while hidden or disabled, by object name.
    QStringList m_unusable;
    int m_answered = 0;

private:
    void Note(CButtonEx* button) {
        ++m_answered;
        if (!button->isVisible() || !button->isEnabled()) m_unusable << button->objectName();
    }
};

// Where the window's keys go now.
QWidget* KeyTarget(QWidget* window) {
    QWidget* focus = window->focusWidget();
    return focus ? focus : window;
}

// A widget and its parents up to the window, hidden ones marked.
QString Describe(QWidget* widget) {
    QStringList chain;
    for (QWidget* w = widget; w; w = w->parentWidget())
        chain << QString("%1 %2%3").arg(w->metaObject()->className(), w->objectName(), w->isHidden() ? " (hidden)" : "");
    return chain.join(" in ");
}

}  // namespace

class KeyboardFocusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void nothingHiddenAnswersAKeyOnAnyPage();
    void aHiddenOrDisabledButtonIgnoresKeys_data();
    void aHiddenOrDisabledButtonIgnoresKeys();
    void hidingOrDisablingTheFocusedHostButtonHandsTheFocusToThePage_data();
    void hidingOrDisablingTheFocusedHostButtonHandsTheFocusToThePage();

private:
    // Space, Enter and Tab as the window gets them, on the page shown: no
    // question, no page change, no button answering unseen, and the focus
    // never left on something hidden or disabled.
    static void PressKeysOnPage(PageHostHarness& h, const char* where);
    // A click whose question the user answers Yes in the real box: the main
    // window is not the active one while the box is open, as with a user.
    static void AnswerYesInTheBox(QAbstractButton* button) {
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<CMessageBoxPlus*>(QApplication::activeModalWidget());
            QVERIFY(box);
            QVERIFY(QTest::qWaitForWindowActive(box));
            PageHostHarness::Click(box->findChild<QAbstractButton*>(QString::number(IDC_MSGBOX_YES)));
        });
        PageHostHarness::Click(button);
    }

    std::unique_ptr<TempDir> m_dir;
};

void KeyboardFocusTest::initTestCase() {
    CScanModeSelectPage::s_fullStripMs = 0;
    CScanModeSelectPage::s_fullStripLostFileMs = 0;
}

void KeyboardFocusTest::cleanup() {
    CBackgroundSave::GetInstance().Stop();
    ForgetResultFileName();
    SetSavedScanFolder("");
    platform::ClearInjectedDisks();
    platform::ClearInjectedMountTable();
    m_dir.reset();
}

void KeyboardFocusTest::PressKeysOnPage(PageHostHarness& h, const char* where) {
    CMainFrame* frame = h.Frame();
    Cpage* host = h.Host();
    const PageType page = host->m_currentPage;
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Tab}) {
        const QString what = QString("%1, key %2").arg(where, QKeySequence(key).toString());
        QWidget* target = KeyTarget(frame);
        const QString targetText = Describe(target);
        const bool targetUsable = target->isVisible() && target->isEnabled();
        ButtonWatch watch(frame);
        ScriptedMessageBoxResponder responder;
        QTest::keyClick(frame->windowHandle(), key);
        QCoreApplication::processEvents();
        QVERIFY2(watch.m_unusable.isEmpty(),
                 qPrintable(what + ": answered by unseen buttons " + watch.m_unusable.join(", ")));
        // On these pages no key may ask anything or move on: the focus sits
        // on the page or on a list, never on a navigation button.
        QVERIFY2(responder.AskedBoxes().isEmpty(),
                 qPrintable(what + ": asked \"" +
                            (responder.AskedBoxes().isEmpty() ? QString() : responder.AskedBoxes()[0].text) + "\""));
        QCOMPARE(watch.m_answered, 0);
        QCOMPARE(host->m_currentPage, page);
        QVERIFY2(targetUsable, qPrintable(what + ": went to the hidden or disabled " + targetText));
    }
}

void KeyboardFocusTest::nothingHiddenAnswersAKeyOnAnyPage() {
    m_dir = std::make_unique<TempDir>();
    platform::DiskInfo info = TestDiskInfo(m_dir->File("disk1"));
    info.serial = "T1";
    QVERIFY(WriteTestDiskImage(info.path));
    WriteTestDiskSysfs(m_dir->File("sys"));
    platform::SetInjectedMountTable("", m_dir->File("sys"));
    platform::SetInjectedDisks({info});
    SetSavedScanFolder(m_dir->File("scans"));
    ForgetResultFileName();

    PageHostHarness harness;
    CMainFrame* frame = harness.Frame();
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame));
    Cpage* host = harness.Host();
    CScanModeSelectPage* home = host->m_scanModePage;
    CDeviceListCtrl* list = host->m_deviceDisplay->GetList();

    PressKeysOnPage(harness, "home at start");

    // Lost file recovery: the list, a scan, Back, Home.
    PageHostHarness::Click(home->m_btnLostFile);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    PressKeysOnPage(harness, "lost-file device list");
    list->SelectRow(0);
    PageHostHarness::Click(host->m_btnScan);
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    WaitForBackgroundSave();
    PressKeysOnPage(harness, "lost-file result");
    AnswerYesInTheBox(host->m_btnBack);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    PressKeysOnPage(harness, "device list after Back");
    AnswerYesInTheBox(host->m_btnHome);
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    PressKeysOnPage(harness, "home after the lost-file flow");

    // Lost partition recovery: the disk, the offered partitions, Home.
    PageHostHarness::Click(home->m_btnLostPartition);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    PressKeysOnPage(harness, "lost-partition device list");
    list->SelectRow(0);
    PageHostHarness::Click(host->m_btnScan);
    QCOMPARE(host->m_currentPage, PAGE_SELECT_PARTITION);
    WaitForBackgroundSave();
    PressKeysOnPage(harness, "offered partitions");
    AnswerYesInTheBox(host->m_btnHome);
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    PressKeysOnPage(harness, "home after the lost-partition flow");

    // The saved scans: Resume of the first, Back, Home.
    PageHostHarness::Click(home->m_btnScanResultList);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    QCOMPARE(list->GetRowCount(), 2);
    PressKeysOnPage(harness, "saved scans");
    list->SelectRow(1);
    PageHostHarness::Click(host->m_btnResume);
    QCOMPARE(host->m_currentPage, PAGE_FILE_FOUND);
    PressKeysOnPage(harness, "resumed result");
    AnswerYesInTheBox(host->m_btnBack);
    QCOMPARE(host->m_currentPage, PAGE_DEVICE_LIST);
    PressKeysOnPage(harness, "saved scans after Back");
    AnswerYesInTheBox(host->m_btnHome);
    QCOMPARE(host->m_currentPage, PAGE_SCAN_MODE);
    PressKeysOnPage(harness, "home after the saved scans");
}

void KeyboardFocusTest::aHiddenOrDisabledButtonIgnoresKeys_data() {
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("disabled");
    QTest::newRow("shown and enabled: Space clicks") << false << false;
    QTest::newRow("hidden") << true << false;
    QTest::newRow("disabled") << false << true;
}

void KeyboardFocusTest::aHiddenOrDisabledButtonIgnoresKeys() {
    QFETCH(bool, hidden);
    QFETCH(bool, disabled);
    QWidget window;
    window.resize(200, 100);
    auto* button = new CButtonEx(132, 133, 132, 0, &window);
    button->SizeToBitmap(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    button->setFocus();
    QVERIFY(button->hasFocus());
    int clicks = 0;
    connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    if (hidden) button->setVisible(false);
    if (disabled) button->setEnabled(false);
    // Straight to the button, as a focus left behind would get them.
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(clicks, hidden || disabled ? 0 : 1);
    QCOMPARE(button->isDown(), false);
}

void KeyboardFocusTest::hidingOrDisablingTheFocusedHostButtonHandsTheFocusToThePage_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("page switch") << "switch";
    QTest::newRow("hidden by a page") << "hide";
    QTest::newRow("disabled while work runs") << "work";
}

void KeyboardFocusTest::hidingOrDisablingTheFocusedHostButtonHandsTheFocusToThePage() {
    QFETCH(QString, way);
    PageHostHarness harness;
    Cpage* host = harness.Host();
    CDataBase::GetInstance()->m_scanMode = SCAN_MODE_LOST_FILE;
    host->SwitchToPage(PAGE_DEVICE_LIST);
    host->m_btnHome->setFocus(Qt::MouseFocusReason);
    QCOMPARE(harness.Frame()->focusWidget(), host->m_btnHome);
    if (way == "work") {
        CWorkScope work(WORK_STATE_SEARCHING);
        QVERIFY(!host->m_btnHome->isEnabled());
        QCOMPARE(harness.Frame()->focusWidget(), host->m_pages[PAGE_DEVICE_LIST]);
    } else if (way == "hide") {
        host->m_btnHome->hide();
        QCOMPARE(harness.Frame()->focusWidget(), host->m_pages[PAGE_DEVICE_LIST]);
    } else {
        host->SwitchToPage(PAGE_SCAN_MODE);
        QCOMPARE(harness.Frame()->focusWidget(), host->m_pages[PAGE_SCAN_MODE]);
    }
}

GUI_TEST_MAIN(KeyboardFocusTest)
#include "keyboardfocus_test.moc"

// The search box's edit: its five Ctrl chords, and what it leaves to its
// window (shortcuts on other keys, Enter).
#include <QClipboard>
#include <QKeyEvent>
#include <QShortcut>
#include <QSignalSpy>

#include "gui/support/guitest.h"
#include "tools/editplus/editplus.h"

namespace {

// A window that records the keys that reach it.
class KeyWindow : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

}  // namespace

class EditPlusTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chords_data();
    void chords();
    void letterWithoutCtrlTypes();
    void windowShortcutOnSelectAllDoesNotFire();
    void windowShortcutsOnOtherKeysStillFire();
    void enterReachesTheWindow();

private:
    KeyWindow* m_window = nullptr;
    CEditPlus* m_edit = nullptr;
};

void EditPlusTest::init() {
    m_window = new KeyWindow;
    m_window->resize(220, 40);
    m_edit = new CEditPlus(m_window);
    m_edit->setGeometry(10, 10, 200, 22);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_edit->setFocus();
    QVERIFY(m_edit->hasFocus());
}

void EditPlusTest::cleanup() {
    delete m_window;
    m_window = nullptr;
    m_edit = nullptr;
}

void EditPlusTest::chords_data() {
    QTest::addColumn<QString>("clipboardBefore");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("clipboardAfter");
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // The edit starts holding "*.jpg" with "jpg" selected.
    QTest::newRow("Ctrl+A selects all") << "" << int(Qt::Key_A) << ctrl << "*.jpg" << "*.jpg" << "";
    QTest::newRow("Ctrl+C copies") << "" << int(Qt::Key_C) << ctrl << "*.jpg" << "jpg" << "jpg";
    QTest::newRow("Ctrl+X cuts") << "" << int(Qt::Key_X) << ctrl << "*." << "" << "jpg";
    QTest::newRow("Ctrl+V pastes") << "png" << int(Qt::Key_V) << ctrl << "*.png" << "" << "png";
    QTest::newRow("Ctrl+Z undoes") << "" << int(Qt::Key_Z) << ctrl << "" << "" << "";
    QTest::newRow("Ctrl+Shift+Z undoes too") << "" << int(Qt::Key_Z) << ctrlShift << "" << "" << "";
}

void EditPlusTest::chords() {
    QFETCH(QString, clipboardBefore);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(QString, clipboardAfter);
    QApplication::clipboard()->setText(clipboardBefore);
    QTest::keyClicks(m_edit, "*.jpg");  // typed, so there is something to undo
    m_edit->setSelection(2, 3);
    QTest::keyClick(m_edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_edit->text(), text);
    QCOMPARE(m_edit->selectedText(), selected);
    QCOMPARE(QApplication::clipboard()->text(), clipboardAfter);
}

void EditPlusTest::letterWithoutCtrlTypes() {
    QTest::keyClicks(m_edit, "ab");
    QTest::keyClick(m_edit, 'a');
    QTest::keyClick(m_edit, 'Z', Qt::ShiftModifier);
    QCOMPARE(m_edit->text(), QString("abaZ"));
}

void EditPlusTest::windowShortcutOnSelectAllDoesNotFire() {
    QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_A), m_window);
    QSignalSpy fired(&shortcut, &QShortcut::activated);
    QTest::keyClicks(m_edit, "report");
    QTest::keyClick(m_edit, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(fired.count(), 0);
    QCOMPARE(m_edit->selectedText(), QString("report"));
}

// The control for the test above: shortcuts do fire in this setting.
void EditPlusTest::windowShortcutsOnOtherKeysStillFire() {
    QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_B), m_window);
    QSignalSpy fired(&shortcut, &QShortcut::activated);
    QTest::keyClick(m_edit, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(fired.count(), 1);
}

void EditPlusTest::enterReachesTheWindow() {
    QTest::keyClicks(m_edit, "*.doc");
    QTest::keyClick(m_edit, Qt::Key_Return);
    QTest::keyClick(m_edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(m_window->keys, (QList<int>{Qt::Key_Return, Qt::Key_Enter}));
    QCOMPARE(m_edit->text(), QString("*.doc"));
}

GUI_TEST_MAIN(EditPlusTest)
#include "editplus_test.moc"

#include "gui/support/pagehostharness.h"

#include <QApplication>
#include <QtTest>

#include <chrono>
#include <thread>

#include "app/mainframe.h"
#include "app/page.h"
#include "app/pageplus.h"
#include "app/workscope.h"
#include "tools/buttonex/buttonex.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"
#include "ui/row.h"

namespace {

const char* const kButtonNames[] = {"Scan", "Back", "Refresh", "Recover", "Home", "Support", "Delete", "Resume"};

}  // namespace

DatabaseStateGuard::DatabaseStateGuard() {
    CDataBase* db = CDataBase::GetInstance();
    m_scanMode = db->m_scanMode;
    m_workState = db->m_workState;
    m_scanStopped = db->m_scanStopped;
    m_scanPaused = db->m_scanPaused;
    m_returningHome = db->m_returningHome;
    m_recovering = db->m_recovering;
    m_partitionResultState = db->m_partitionResultState;
    m_progressMax = db->m_progressMax;
}

DatabaseStateGuard::~DatabaseStateGuard() {
    CDataBase* db = CDataBase::GetInstance();
    db->m_scanMode = m_scanMode;
    db->m_workState = m_workState;
    db->m_scanStopped = m_scanStopped;
    db->m_scanPaused = m_scanPaused;
    db->m_returningHome = m_returningHome;
    db->m_recovering = m_recovering;
    db->m_partitionResultState = m_partitionResultState;
    db->m_progressMax = m_progressMax;
}

PageHostHarness::PageHostHarness() {
    CWorkScope::InstallMessagePump();
    m_frame = new CMainFrame;
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame));
}

PageHostHarness::~PageHostHarness() {
    if (m_frame->isVisible()) m_frame->CloseAfterConfirmedQuit();
    delete m_frame;
}

Cpage* PageHostHarness::Host() const { return Cpage::GetExisting(); }

CPagePlus* PageHostHarness::Page(PageType type) const { return Host()->m_pages[type]; }

CButtonEx* PageHostHarness::Button(const QString& name) const {
    Cpage* h = Host();
    CButtonEx* buttons[] = {h->m_btnScan, h->m_btnBack,    h->m_btnRefresh, h->m_btnRecover,
                            h->m_btnHome, h->m_btnSupport, h->m_btnDelete,  h->m_btnResume};
    for (int i = 0; i < 8; ++i)
        if (name == kButtonNames[i]) return buttons[i];
    return nullptr;
}

QStringList PageHostHarness::VisibleButtons() const {
    QStringList shown;
    for (const char* name : kButtonNames)
        if (Button(name)->isVisible()) shown << name;
    return shown;
}

void PageHostHarness::Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

void FakeWork::operator()() {
    m_started = true;
    while (!m_release && !m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_stopped = m_stop.load();
    m_finished = true;
}

QList<QStringList> DisplayRows(CDeviceDisplayCtrl* display) {
    QList<QStringList> out;
    CDeviceListCtrl* list = display->GetList();
    for (int i = 0; i < list->GetRowCount(); ++i) {
        QStringList cells;
        for (const CRow::ITEM_INFO& item : list->GetRow(i)->m_items) cells << QString::fromStdString(item.m_text);
        out << cells;
    }
    return out;
}

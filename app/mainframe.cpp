#include "app/mainframe.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "app/childview.h"
#include "app/messageboxplus.h"
#include "app/workscope.h"
#include "tools/uiapi/resourceimages.h"

#ifndef RESCUE_VERSION
#define RESCUE_VERSION "0"
#endif

namespace {

CMainFrame* g_mainFrame = nullptr;

}  // namespace

CMainFrame::CMainFrame() {
    g_mainFrame = this;
    OnCreate();
}

CMainFrame::~CMainFrame() {
    if (g_mainFrame == this) g_mainFrame = nullptr;
}

CMainFrame* CMainFrame::GetExisting() { return g_mainFrame; }

QString CMainFrame::Caption() {
    return QStringLiteral("Drevik Data Recovery Software ") + QStringLiteral(RESCUE_VERSION);
}

void CMainFrame::OnCreate() {
    m_wndView = new CChildView(this);
    setCentralWidget(m_wndView);

    // The client area is the central widget's: no menu bar, status bar or
    // tool bar takes a share of it.
    resize(kClientWidth, kClientHeight);
    OnGetMinMaxInfo();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = rect();
        area.moveCenter(screen->availableGeometry().center());
        move(area.topLeft());
    }
    setWindowTitle(Caption());
    setWindowIcon(CResourceImages::Icon(128));
}

void CMainFrame::OnGetMinMaxInfo() { setMinimumSize(kClientWidth, kClientHeight); }

void CMainFrame::focusInEvent(QFocusEvent* event) {
    QMainWindow::focusInEvent(event);
    OnSetFocus();
}

void CMainFrame::OnSetFocus() {
    if (m_wndView) m_wndView->setFocus();
}

void CMainFrame::CloseAfterConfirmedQuit() {
    m_quitConfirmed = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_quitConfirmed) {
        event->accept();
        return;
    }
    event->ignore();
    // A second close request while the question is open asks nothing more.
    if (m_askingQuit) return;
    m_askingQuit = true;
    CMessageBoxPlus box(MSGBOX_QUESTION, QStringLiteral("Are you sure to quit the software?"));
    const int answer = box.exec();
    m_askingQuit = false;
    if (answer == MSGBOX_RESULT_NO) return;

    if (CWorkScope::IsWorking()) {
        // The handler that waits closes the window once its work has ended.
        CWorkScope::RequestQuit();
        return;
    }
    m_quitConfirmed = true;
    event->accept();
}

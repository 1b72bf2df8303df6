#include "app/workscope.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <vector>

#include "app/mainframe.h"
#include "app/page.h"
#include "tools/api/workerwait.h"

namespace {

// The open scopes, innermost last; GUI thread only.
std::vector<CWorkScope*> g_scopes;
// A quit was confirmed during a wait and the waiting handler has not yet
// closed the window.
bool g_quitPending = false;

bool QtMessagePump() {
    // Workers that wait (a tree build started by the scan thread) have no
    // windows to keep alive.
    if (!qApp || QThread::currentThread() != qApp->thread()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !g_quitPending;
}

void RepaintHost() {
    if (Cpage* host = Cpage::GetExisting()) host->update();
}

}  // namespace

void CWorkScope::InstallMessagePump() { SetMessagePump(QtMessagePump); }

CWorkScope::CWorkScope(WorkState state, std::function<void()> stopForQuit)
    : m_stopForQuit(std::move(stopForQuit)), m_setState(true) {
    CDataBase* db = CDataBase::GetInstance();
    m_previousState = db->m_workState;
    db->m_workState = state;
    Open();
}

CWorkScope::CWorkScope(std::function<void()> stopForQuit) : m_stopForQuit(std::move(stopForQuit)) { Open(); }

void CWorkScope::Open() {
    if (g_scopes.empty()) {
        if (Cpage* host = Cpage::GetExisting()) host->EnableNavigation(false);
    }
    g_scopes.push_back(this);
    RepaintHost();
}

CWorkScope::~CWorkScope() {
    std::erase(g_scopes, this);
    if (m_setState) CDataBase::GetInstance()->m_workState = m_previousState;
    if (g_scopes.empty()) {
        if (Cpage* host = Cpage::GetExisting()) host->EnableNavigation(true);
    }
    RepaintHost();
    if (g_scopes.empty() && (g_quitPending || IsQuitRequested())) {
        g_quitPending = false;
        ClearQuitRequest();
        if (CMainFrame* frame = CMainFrame::GetExisting()) frame->CloseAfterConfirmedQuit();
    }
}

bool CWorkScope::QuitRequested() const { return g_quitPending || IsQuitRequested(); }

bool CWorkScope::IsWorking() { return !g_scopes.empty(); }

void CWorkScope::RequestQuit() {
    g_quitPending = true;
    // A copy: a stop may end a wait and so close a scope.
    const std::vector<CWorkScope*> scopes = g_scopes;
    for (CWorkScope* scope : scopes)
        if (scope->m_stopForQuit) scope->m_stopForQuit();
}

void WaitWithEvents(int ms, bool userInput) {
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

#include "app/r42app.h"

#include <QApplication>
#include <QStandardPaths>

#include "app/mainframe.h"
#include "app/workscope.h"
#include "recovery/rsdata.h"
#include "tools/api/workerwait.h"

CR42App::~CR42App() { ExitInstance(); }

bool CR42App::InitInstance() {
    CWorkScope::InstallMessagePump();
    // Saved scans live in the user's data folder, made 0700 by the first save.
    SetSavedScanFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
    m_pMainWnd = new CMainFrame;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [this] { ExitInstance(); });
    m_pMainWnd->show();
    return true;
}

void CR42App::ExitInstance() {
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    SetMessagePump(nullptr);
}

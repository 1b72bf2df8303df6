// The program's entry. There is no command line. Settings from the
// environment: QT_QPA_PLATFORM as Qt reads it, and three for the start-up
// tests only: RESCUE_QUIT_AFTER_FIRST_PAGE, which ends the program with 0 once
// its first page is on the screen (with 3 when the first page did not come
// up), RESCUE_TEST_DISK_IMAGES, image files listed in place of the disks, and
// RESCUE_TEST_LOOP_IMAGES, images whose loop devices alone are listed
// (platform::InjectDisksFromEnvironment). With either of the last two each
// listing of the disks is reported on stderr for the test that drives the
// program.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/mainframe.h"
#include "app/page.h"
#include "app/pageplus.h"
#include "app/r42app.h"
#include "app/scanmodeselectpage.h"
#include "platform/disks.h"
#include "tools/uiapi/numericlocale.h"

namespace {

// Without one of these Qt would fail in its platform plugin with a long
// message; say it in one line instead.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fputs("diskrescue: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    UseCNumericLocale();
    CScanModeSelectPage::s_reportListings = platform::InjectDisksFromEnvironment();

    CR42App theApp;
    if (!theApp.InitInstance()) return 1;

    int exitCode = 0;
    if (qEnvironmentVariableIsSet("RESCUE_QUIT_AFTER_FIRST_PAGE")) {
        QTimer::singleShot(0, &app, [&] {
            const Cpage* host = Cpage::GetExisting();
            const bool shown = host && theApp.m_pMainWnd && theApp.m_pMainWnd->isVisible() &&
                               host->m_currentPage == PAGE_SCAN_MODE &&
                               host->m_pages[PAGE_SCAN_MODE]->isVisible();
            exitCode = shown ? 0 : 3;
            QCoreApplication::exit(exitCode);
        });
    }
    const int code = app.exec();
    return exitCode ? exitCode : code;
}

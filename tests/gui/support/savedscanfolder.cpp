#include "gui/support/savedscanfolder.h"

#include <QTest>

#include "gui/support/statewait.h"
#include "recovery/backgroundsave.h"
#include "recovery/resultfile.h"
#include "recovery/rsdata.h"

SavedScanFolder::SavedScanFolder() {
    SetSavedScanFolder(m_dir.File("scans"));
    ForgetResultFileName();
}

SavedScanFolder::~SavedScanFolder() {
    CBackgroundSave::GetInstance().Stop();
    ForgetResultFileName();
    SetSavedScanFolder("");
}

bool WaitForBackgroundSave() {
    return QTest::qWaitFor([] { return !CBackgroundSave::GetInstance().IsRunning(); }, kStateWaitMs);
}

#include "gui/support/savedscanfolder.h"

#include <QTest>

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
    for (int i = 0; i < 10000 && CBackgroundSave::GetInstance().IsRunning(); ++i) QTest::qWait(1);
    return !CBackgroundSave::GetInstance().IsRunning();
}

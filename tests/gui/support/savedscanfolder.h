// A saved-scan folder of a test's own, and no result file name left from
// before. When it goes, the background save is stopped before both are
// forgotten, so that no save is still writing into the folder as it goes.
//
//   m_scans = std::make_unique<SavedScanFolder>();   // init()
//   m_scans->File("scans/ts1.rs");                    // the first save
//   m_scans.reset();                                  // cleanup()
#pragma once

#include <string>

#include "support/testfiles.h"

class SavedScanFolder {
public:
    SavedScanFolder();
    ~SavedScanFolder();
    SavedScanFolder(const SavedScanFolder&) = delete;
    SavedScanFolder& operator=(const SavedScanFolder&) = delete;

    // A file below the test's folder; the saves go to "scans".
    [[nodiscard]] std::string File(const std::string& name) const { return m_dir.File(name); }

private:
    TempDir m_dir;
};

// Waits for the background save to end (kStateWaitMs at most); whether it
// has.
bool WaitForBackgroundSave();

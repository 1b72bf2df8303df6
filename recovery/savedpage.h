// What the save and load drivers need of a wizard page: its type, the page
// that led to it, and its share of a saved scan. The pages of the windows
// implement it; tests and the fuzz target use doubles, so the drivers run
// without threads or widgets.
//
// Threads: SaveState runs on the background save's thread, LoadState on the
// load worker. Neither touches a widget: LoadState fills data only, and the
// page shows it later on the UI thread.
#pragma once

#include <array>

#include "tools/api/pagetype.h"

class IRSData;
class iCallback;

class ISavedPage {
public:
    virtual ~ISavedPage() = default;

    [[nodiscard]] virtual PageType GetPageType() = 0;
    // The page that led here, or null.
    [[nodiscard]] virtual ISavedPage* GetPrevSavedPage() = 0;
    virtual void SetPrevSavedPage(ISavedPage* page) = 0;

    // Writes the page's sections; nonzero on success. A page given a
    // callback polls it while it writes a long section (SaveResultTree does);
    // a nonzero answer means stop: the page returns 0 soon.
    virtual int SaveState(IRSData* store, iCallback* progress) = 0;
    // Reads them back; nonzero on success. On 0 or an exception the page may
    // hold part of what it read; its Reset drops it.
    virtual int LoadState(IRSData* store, iCallback* progress) = 0;
};

// The page host's pages by PageType, null where there is none: the pages a
// saved page list names.
using SavedPageSet = std::array<ISavedPage*, kPageCount>;

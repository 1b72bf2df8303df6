// The save and load drivers of saved scans. A saved scan is the state of the
// wizard pages that led to a result: the driver writes which pages are saved
// (the page-list section) and lets each page write and later read its own
// sections through ISavedPage.
//
// Names: "ts<N>.rs" in the saved-scan folder (SetSavedScanFolder). The first
// save of a run claims the first free N from 1 by creating the file
// exclusively, so no earlier file, unreadable or not, and no other running
// copy of the program is ever written over; the store then writes
// "ts<N>.rs.tmp" and renames it over the claim. A failed first save removes
// its claim; later saves of the run rewrite the same file. A load forgets the
// run's name, so saving after a resume writes a new file beside the loaded one.
//
// Page lists: only the two a save writes are read, [device list, file found]
// (lost file recovery) and [device list, select partition] (lost partition
// recovery); values other than 1 to 3 are skipped first. Anything else is not
// a saved scan (RS_ERR_CORRUPT), so a page list can never link pages into a
// cycle.
#pragma once

#include <string>
#include <vector>

#include "device/database.h"
#include "recovery/resultdescription.h"
#include "recovery/savedpage.h"

class iCallback;
class IRSData;

// Claims a fresh name for this run's saved scan (creating the folder, mode
// 0700, when it is missing). False when no name could be claimed; a name set
// before then stays.
bool GetFreeResultFileName();
// This run's saved-scan file; empty before the first save.
[[nodiscard]] std::string GetResultFilePath();
// Forgets this run's name (a claim that holds no save yet is removed).
void ForgetResultFileName();

// Saves the chain of pages that ends at `page`, as the scan mode keeps them:
// lost file recovery pages 1, 2 and 3, lost partition recovery 1 and 2, none
// in the list of saved scans. 1 when the file is in place; 0 otherwise, with
// no file left behind (a failure is logged to stderr). The progress callback
// is handed to each page's SaveState; its nonzero Poll stops the save.
int SavePages(ISavedPage* page, ScanMode mode, iCallback* progress);
// The same in the state store's scan mode, without a callback.
int SavePages(ISavedPage* page);

void WritePageList(IRSData* store, const std::vector<ISavedPage*>& pages);
// Empties pages, then fills them from the page-list section with the host's
// pages. A list no save writes, or a page the host lacks: RS_ERR_CORRUPT.
void ReadPageList(IRSData* store, const SavedPageSet& host, std::vector<ISavedPage*>& pages);

// Loads a saved scan into the host's pages on the calling thread: each page
// listed is linked to the one loaded before it (the first to `start`) and
// reads its state. The last page when every page loaded; null on any failure.
// The callback (may be null) gets Begin("", 100) and End. No background save
// may run meanwhile (LoadResultFile sees to it); nothing here needs a thread.
// After a failure the pages may hold part of what they read: their Reset
// drops it.
ISavedPage* LoadPages(ISavedPage* start, const char* path, iCallback* callback, const SavedPageSet& host);
// LoadPages on a worker while the calling (UI) thread pumps messages. A
// background save still running is stopped first: the save and the load never
// run together. The caller shows the page that comes back.
ISavedPage* LoadResultFile(ISavedPage* start, const char* path, iCallback* callback, const SavedPageSet& host);

// The description in a file's header, into buffer (size bytes with the
// terminator); false when the file cannot be read or is not a saved scan.
bool ReadResultDescription(char* buffer, const char* path, int size);
// Sets the header's description; a store failure is ignored. Returns 1.
int SetResultDescription(IRSData* store, const char* text);

// The numbers the list of saved scans looks at, from the highest.
inline constexpr int kHighestListedResultNumber = 199;

// One saved scan the list shows.
struct SavedScanEntry {
    int m_number = 0;
    std::string m_path;
    SavedScanDescription m_description;
};
// The saved scans "ts199.rs" down to "ts0.rs" whose header holds a
// description of a known kind, highest number first. Nothing else in the
// folder is looked at (leftover ".tmp" files among it).
[[nodiscard]] std::vector<SavedScanEntry> ListSavedScanFiles();
// The path of saved scan N in the folder.
[[nodiscard]] std::string GetResultFilePathOf(int number);

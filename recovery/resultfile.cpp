#include "recovery/resultfile.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>

#include "filesystem/callback.h"
#include "platform/files.h"
#include "recovery/backgroundsave.h"
#include "recovery/resulttree.h"
#include "recovery/rsdata.h"
#include "tools/api/irsdata.h"
#include "tools/api/workerwait.h"

namespace {

// This run's saved-scan file and whether it holds a save yet (else it is the
// empty file that claims the name).
std::mutex g_resultFileLock;
std::string g_resultFilePath;
bool g_resultFileCommitted = false;

// Drops an empty claim; a file that holds a save stays. Lock held.
void ReleaseClaimLocked() {
    if (!g_resultFilePath.empty() && !g_resultFileCommitted) platform::DeleteFile(g_resultFilePath);
    g_resultFilePath.clear();
    g_resultFileCommitted = false;
}

bool IsSavedPageType(int32_t type) {
    return type == PAGE_DEVICE_LIST || type == PAGE_SELECT_PARTITION || type == PAGE_FILE_FOUND;
}

// The two lists a save writes: the device-list page, then the page that
// shows the result.
bool IsSavedPageList(const std::vector<int32_t>& types) {
    return types.size() == 2 && types[0] == PAGE_DEVICE_LIST &&
           (types[1] == PAGE_FILE_FOUND || types[1] == PAGE_SELECT_PARTITION);
}

bool KeptInMode(PageType type, ScanMode mode) {
    switch (mode) {
        case SCAN_MODE_LOST_FILE: return IsSavedPageType(type);
        case SCAN_MODE_LOST_PARTITION: return type == PAGE_DEVICE_LIST || type == PAGE_SELECT_PARTITION;
        default: return false;
    }
}

// The pages to save, earliest first. The walk is bounded: a chain of
// previous pages that loops never ends it otherwise.
std::vector<ISavedPage*> CollectSavedPages(ISavedPage* page, ScanMode mode) {
    std::vector<ISavedPage*> kept;
    for (int steps = 0; page && steps <= kPageCount; ++steps, page = page->GetPrevSavedPage()) {
        if (KeptInMode(page->GetPageType(), mode)) kept.insert(kept.begin(), page);
    }
    return kept;
}

std::vector<int32_t> TypesOf(const std::vector<ISavedPage*>& pages) {
    std::vector<int32_t> types;
    for (ISavedPage* p : pages) types.push_back(p->GetPageType());
    return types;
}

void LogSaveFailure(const std::string& path, const char* why) {
    std::fprintf(stderr, "diskrescue: the scan was not saved%s%s: %s\n", path.empty() ? "" : " to ", path.c_str(),
                 why);
}

}  // namespace

std::string GetResultFilePathOf(int number) {
    return GetSavedScanFolder() + "ts" + std::to_string(number) + ".rs";
}

bool GetFreeResultFileName() {
    const std::string folder = GetSavedScanFolder();
    if (folder.empty() || !platform::MakePrivateFolder(folder)) return false;
    // A folder another program made open to all is narrowed. The saves in it
    // are 0600 in any case, so one that cannot be narrowed is still used,
    // and why is said once a run.
    std::string why;
    if (!platform::NarrowFolderToOwner(folder, &why)) {
        static std::once_flag said;
        std::call_once(said, [&] {
            std::fprintf(stderr, "diskrescue: the saved-scan folder %s cannot be made private to this user: %s\n",
                         folder.c_str(), why.c_str());
        });
    }
    std::lock_guard<std::mutex> hold(g_resultFileLock);
    for (int n = 1; n < INT_MAX; ++n) {
        const std::string path = folder + "ts" + std::to_string(n) + ".rs";
        // Created exclusively: an existing file is never taken over, whether
        // it can be read or not, nor a name another copy of the program just took.
        const int fd = platform::CreateNewFile(path.c_str());
        if (fd >= 0) {
            platform::CloseFile(fd);
            ReleaseClaimLocked();
            g_resultFilePath = path;
            return true;
        }
        if (!platform::FileExists(path)) return false;  // the folder refuses new files
    }
    return false;
}

std::string GetResultFilePath() {
    std::lock_guard<std::mutex> hold(g_resultFileLock);
    return g_resultFilePath;
}

void ForgetResultFileName() {
    std::lock_guard<std::mutex> hold(g_resultFileLock);
    ReleaseClaimLocked();
}

void WritePageList(IRSData* store, const std::vector<ISavedPage*>& pages) {
    store->OpenSection(&RS_SECTION_PAGE_LIST);
    RSWriteInt(static_cast<int32_t>(pages.size()), store);
    for (ISavedPage* page : pages) RSWriteInt(page->GetPageType(), store);
    store->CloseSection();
}

void ReadPageList(IRSData* store, const SavedPageSet& host, std::vector<ISavedPage*>& pages) {
    pages.clear();
    store->OpenSection(&RS_SECTION_PAGE_LIST);
    const int32_t count = RSReadInt(store);
    // Read one by one: a forged count ends in a short read, not an allocation.
    std::vector<int32_t> types;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = RSReadInt(store);
        if (IsSavedPageType(type)) types.push_back(type);
        if (types.size() > 2) break;
    }
    store->CloseSection();
    if (!IsSavedPageList(types)) throw CRSException(RS_ERR_CORRUPT);
    for (int32_t type : types) {
        ISavedPage* page = host[static_cast<size_t>(type)];
        if (!page) throw CRSException(RS_ERR_CORRUPT);
        pages.push_back(page);
    }
}

int SavePages(ISavedPage* page) { return SavePages(page, CDataBase::GetInstance()->m_scanMode, nullptr); }

int SavePages(ISavedPage* page, ScanMode mode, iCallback* progress) {
    if (!page) return 0;
    const std::vector<ISavedPage*> pages = CollectSavedPages(page, mode);
    // Only what a load accepts is worth writing (nothing in the list of saved scans).
    if (!IsSavedPageList(TypesOf(pages))) return 0;

    std::string path;
    {
        std::lock_guard<std::mutex> hold(g_resultFileLock);
        path = g_resultFilePath;
    }
    if (path.empty()) {
        if (!GetFreeResultFileName()) {
            LogSaveFailure({}, "no file name could be claimed in the saved-scan folder");
            return 0;
        }
        path = GetResultFilePath();
    }

    auto* writer = static_cast<CRSData*>(GetResultWriter());
    const char* failure = nullptr;
    bool stopped = false;
    if (!writer->Open(path.c_str(), true)) {
        failure = "the file cannot be created";
    } else {
        try {
            writer->SetVersion(RS_FILE_VERSION);
            WritePageList(writer, pages);
            for (ISavedPage* p : pages) {
                stopped = progress && progress->Poll();
                if (stopped) break;
                if (!p->SaveState(writer, progress)) {
                    stopped = progress && progress->Poll();
                    if (!stopped) failure = "a page could not save its state";
                    break;
                }
            }
        } catch (const CRSException& e) {
            failure = e.what();
        }
        if (failure || stopped) {
            writer->Discard();
        } else {
            writer->Close();
            if (!writer->Committed()) failure = "the file could not be written";
        }
    }

    std::lock_guard<std::mutex> hold(g_resultFileLock);
    if (!failure && !stopped) {
        if (g_resultFilePath == path) g_resultFileCommitted = true;
        return 1;
    }
    if (failure) LogSaveFailure(path, failure);
    // A claim that never held a save goes; a file saved earlier in the run stays.
    if (g_resultFilePath == path && !g_resultFileCommitted) ReleaseClaimLocked();
    return 0;
}

ISavedPage* LoadPages(ISavedPage* start, const char* path, iCallback* callback, const SavedPageSet& host) {
    // Saving a resumed scan goes to a new file beside the one loaded.
    ForgetResultFileName();
    if (!path || !*path) return nullptr;
    IRSData* reader = GetResultReader();
    if (!reader->Open(path, false)) return nullptr;
    if (callback) callback->Begin("", 100);
    ISavedPage* result = nullptr;
    try {
        reader->GetVersion();
        std::vector<ISavedPage*> pages;
        ReadPageList(reader, host, pages);
        ISavedPage* prev = start;
        bool loaded = true;
        for (size_t i = 0; loaded && i < pages.size(); ++i) {
            ISavedPage* page = pages[i];
            if (page != prev) {
                page->SetPrevSavedPage(prev);
                prev = page;
            }
            loaded = page->LoadState(reader, callback) != 0;
            // Lets the loading pane show each page's step.
            if (loaded && callback && i + 1 < pages.size()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (loaded && !pages.empty()) result = pages.back();
    } catch (const CRSException&) {
        result = nullptr;
    }
    if (callback) callback->End();
    reader->Close();
    return result;
}

namespace {
void LoadThreadProc(ISavedPage* start, const char* path, iCallback* callback, const SavedPageSet& host,
                    ISavedPage** result) {
    *result = LoadPages(start, path, callback, host);
}
}  // namespace

ISavedPage* LoadResultFile(ISavedPage* start, const char* path, iCallback* callback, const SavedPageSet& host) {
    // The save reads the pages the load is about to fill.
    CBackgroundSave::GetInstance().Stop();
    ISavedPage* result = nullptr;
    if (!TryRunWorkerAndWait([&] { LoadThreadProc(start, path, callback, host, &result); }, 1)) return nullptr;
    return result;
}

bool ReadResultDescription(char* buffer, const char* path, int size) {
    if (!buffer || size < 1) return false;
    buffer[0] = '\0';
    // A reader of its own: the list may be read while nothing else loads,
    // and the shared reader is the load worker's.
    CRSDataEx reader(RS_MODE_READ);
    if (!reader.Open(path, false)) return false;
    try {
        const bool ok = reader.IsValid() && reader.GetDescription(buffer, size);
        reader.Close();
        return ok;
    } catch (const CRSException&) {
        reader.Close();
        return false;
    }
}

int SetResultDescription(IRSData* store, const char* text) {
    try {
        store->SetDescription(text);
    } catch (const CRSException&) {
    }
    return 1;
}

std::vector<SavedScanEntry> ListSavedScanFiles() {
    std::vector<SavedScanEntry> rows;
    if (GetSavedScanFolder().empty()) return rows;
    for (int n = kHighestListedResultNumber; n >= 0; --n) {
        const std::string path = GetResultFilePathOf(n);
        char buffer[260];
        if (!ReadResultDescription(buffer, path.c_str(), sizeof buffer)) continue;
        auto description = ParseResultDescription(buffer);
        if (!description) continue;
        rows.push_back({n, path, std::move(*description)});
    }
    return rows;
}

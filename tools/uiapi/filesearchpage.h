// The page that runs a name search over the shown result: the file-found
// page. The tab strip's search box sits below the pages, so the page host
// registers that page here rather than the strip reaching it directly.
#pragma once

#include <string>

class IFileSearchPage {
public:
    virtual ~IFileSearchPage() = default;
    // Searches the shown result for names holding the pattern (UTF-8, taken
    // literally). An empty pattern is passed on too; the page decides.
    virtual void SearchFiles(const std::string& pattern) = 0;
};

// The page host registers its file-found page (null unregisters). GUI thread only.
void SetFileSearchPage(IFileSearchPage* page);
// The page registered now; null when none.
[[nodiscard]] IFileSearchPage* GetFileSearchPage();

// A file-found page for the tab strip's search: it records every pattern
// passed to it, and is the registered search page while it lives.
#pragma once

#include <string>
#include <vector>

#include "tools/uiapi/filesearchpage.h"

class FakeFileSearchPage : public IFileSearchPage {
public:
    FakeFileSearchPage() : m_previous(GetFileSearchPage()) { SetFileSearchPage(this); }
    ~FakeFileSearchPage() override { SetFileSearchPage(m_previous); }
    FakeFileSearchPage(const FakeFileSearchPage&) = delete;
    FakeFileSearchPage& operator=(const FakeFileSearchPage&) = delete;

    void SearchFiles(const std::string& pattern) override { m_patterns.push_back(pattern); }

    std::vector<std::string> m_patterns;

private:
    IFileSearchPage* m_previous;
};

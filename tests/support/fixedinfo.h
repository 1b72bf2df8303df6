// The page host's info text, fixed for a test: it names a saved root and
// goes into a saved scan's description. Set while the object lives.
#pragma once

#include <string>
#include <utility>

#include "filesystem/viewcallbacks.h"

class FixedInfo : public IPageInfoSource {
public:
    explicit FixedInfo(std::string text) : m_text(std::move(text)) { SetPageInfoSource(this); }
    ~FixedInfo() override { SetPageInfoSource(nullptr); }
    FixedInfo(const FixedInfo&) = delete;
    FixedInfo& operator=(const FixedInfo&) = delete;
    [[nodiscard]] std::string GetInfoText() const override { return m_text; }

private:
    std::string m_text;
};

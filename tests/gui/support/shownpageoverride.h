// Makes the lists see a given page while it lives, as if the page host
// showed it, then puts the previous source back.
#pragma once

#include "tools/uiapi/shownpage.h"

class ShownPageOverride : public IShownPageSource {
public:
    explicit ShownPageOverride(PageType page) : m_page(page), m_previous(GetShownPageSource()) {
        SetShownPageSource(this);
    }
    ~ShownPageOverride() override { SetShownPageSource(m_previous); }
    ShownPageOverride(const ShownPageOverride&) = delete;
    ShownPageOverride& operator=(const ShownPageOverride&) = delete;

    void SetPage(PageType page) { m_page = page; }
    [[nodiscard]] PageType GetShownPageType() const override { return m_page; }

private:
    PageType m_page;
    IShownPageSource* m_previous;
};

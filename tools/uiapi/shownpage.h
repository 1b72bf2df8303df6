// Which wizard page the page host shows. The list header and the folder
// tree draw and act by it, and they sit below the page host, so the host
// registers itself here rather than being reached directly.
#pragma once

#include "tools/api/pagetype.h"

class IShownPageSource {
public:
    virtual ~IShownPageSource() = default;
    [[nodiscard]] virtual PageType GetShownPageType() const = 0;
};

// The page host registers itself (null unregisters). GUI thread only.
void SetShownPageSource(IShownPageSource* source);
// The page shown; the scan-mode page, where the lists neither draw dividers
// nor act on clicks, while no host is registered.
[[nodiscard]] PageType GetShownPageType();
// The source registered now; null when none.
[[nodiscard]] IShownPageSource* GetShownPageSource();

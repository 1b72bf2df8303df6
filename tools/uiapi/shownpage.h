// Which wizard page the page host shows. The list header and the folder
// tree draw and act by it, and they sit below the page host, so the host
// registers itself here rather than being reached directly.
#pragma once

enum PageType : int {
    PAGE_SCAN_MODE = 0,
    PAGE_DEVICE_LIST = 1,
    PAGE_SELECT_PARTITION = 2,
    PAGE_FILE_FOUND = 3,
};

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

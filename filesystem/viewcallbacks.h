// What the result tree asks of the windows that show it. The windows implement
// these later; the engine only sees the interfaces, so it stays free of Qt.
#pragma once

#include <string>

class CNode;

// The file list of the result browser: the node shown at each row.
class IFileNodeList {
public:
    virtual ~IFileNodeList() = default;
    // Rows of the list control.
    [[nodiscard]] virtual unsigned GetItemCount() const = 0;
    // Node shown at a row; null when the index is not below the nodes held.
    [[nodiscard]] virtual CNode* GetNodeAt(unsigned index) const = 0;
};

// The folder tree of the result browser.
class ICheckMarksView {
public:
    virtual ~ICheckMarksView() = default;
    // Clears the view's check summary and redraws every item's mark from the
    // check states of the profiles.
    virtual void ResetChecks() = 0;
};

// The page host: its information text names a shown result.
class IPageInfoSource {
public:
    virtual ~IPageInfoSource() = default;
    [[nodiscard]] virtual std::string GetInfoText() const = 0;
};

// The page host registers itself here; without one the info text is empty.
void SetPageInfoSource(IPageInfoSource* source);
[[nodiscard]] std::string GetPageInfoText();

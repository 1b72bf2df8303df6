// The file list pane as the list header sees it. The header reaches the
// pane of the shown result view only through the state store's m_fileList,
// which the engine keeps as an opaque handle; these two helpers are the one
// place that writes and reads it, so what is stored there is always an
// IFileListPane*.
#pragma once

#include "filesystem/viewcallbacks.h"

class CListlPlus;

class IFileListPane : public IFileNodeList {
public:
    // The select-all box was clicked: apply the state (0 or 2) to every
    // entry shown.
    virtual void CheckAllItems(int state) = 0;
    // The folder tree linked to the pane recomputes its folders' check
    // states from the result root and redraws its marks.
    virtual void RefreshFolderChecks() = 0;
    // The report view that sorts the entries; null before it exists.
    [[nodiscard]] virtual CListlPlus* GetListControl() = 0;
    // Shows the entries in the report view, or as thumbnails; the tab
    // strip's two list-style buttons switch the shown pane this way.
    virtual void ShowListView() = 0;
    virtual void ShowThumbnailView() = 0;
};

// Makes the pane the one the header works on (null for none).
void SetFileListPane(IFileListPane* pane);
// The pane the file-found page shows; null when none is set.
[[nodiscard]] IFileListPane* GetFileListPane();

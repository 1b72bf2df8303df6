// The strip across the top of the file-found page. It shows one of the
// page's result views below a row of tabs it paints itself ("Path", "Type"
// and, after a name search, a closable "Search"), and carries in the same
// row the search box with its button and the two buttons that switch the
// file lists between details and thumbnails.
//
//   y 0..20   tabs from x = 0 | search box at the middle | thumbnails, details
//   y 20      a pale frame around the view area
//   below     the selected tab's view, {1, 21, cx - 1, cy - 1}
//
// The views belong to the page that adds them, which must outlive the strip:
// the strip parents them for showing only, gives them back when it goes, and
// forgets one that is deleted first.
//
// resultTabChanged() (the page's tab-changed message) is emitted, at once,
// after a click selected another tab and after a tab was closed; the page
// then reads GetSelectedTab. A search goes to the registered file-found page
// (filesearchpage.h); the list style buttons act on the shown file list pane
// (GetFileListPane) and the state store's m_listStyle.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "tools/tab/handle.h"
#include "tools/tab/tabitem.h"

class CButtonEx;
class CEditPlus;

constexpr int WM_RESULT_TAB_CHANGED = 0x7E9;
constexpr int IDC_SEARCH_EDIT = 1010;
constexpr int IDC_RESULT_TABS = 1011;
constexpr int IDC_VIEW_THUMBNAILS = 1012;
constexpr int IDC_VIEW_DETAILS = 1013;
constexpr int IDC_SEARCH_BUTTON = 1019;

class CTabCtrlPlus : public QWidget {
    Q_OBJECT

public:
    explicit CTabCtrlPlus(QWidget* parent = nullptr);
    ~CTabCtrlPlus() override;

    // Takes the window in as a hidden child; tabs name it by its index.
    void AddView(QWidget* view);
    // Appends a tab for views[viewIndex]; a missing view is a caller's error
    // and adds nothing. Every caption but "Search" makes an 85-pixel tab.
    void AddTab(const QString& caption, int viewIndex);
    // Selects the tab and shows only its view; a missing tab is a caller's
    // error and changes nothing.
    void SelectTab(int index);
    // Selects tab 0 and removes the tab; its view stays, hidden. The first
    // tab cannot go: any index outside 1 .. count - 1 is a caller's error and
    // changes nothing, in every build. True when a tab was removed.
    bool RemoveTab(int index);
    // Index of the first selected tab, -1 when none is.
    [[nodiscard]] int GetSelectedTab() const;
    [[nodiscard]] int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
    // The tab at the index; null when there is none.
    [[nodiscard]] const CTabItem* GetTab(int index) const;

    [[nodiscard]] CButtonEx* GetDetailsButton() const { return m_detailsButton; }
    [[nodiscard]] CButtonEx* GetThumbnailsButton() const { return m_thumbnailsButton; }
    [[nodiscard]] CButtonEx* GetSearchButton() const { return m_searchButton; }
    [[nodiscard]] CEditPlus* GetSearchEdit() const { return m_searchEdit; }

    // The search box's text without trailing ASCII white space, as a search
    // takes it.
    [[nodiscard]] static std::string TrimSearchText(const QString& text);

signals:
    void resultTabChanged();

public slots:
    // Passes the search box's text, trimmed, possibly empty, to the
    // file-found page.
    void OnSearch();
    // The list style buttons: the one of the style in use is disabled.
    void OnViewDetails();
    void OnViewThumbnails();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Places the tabs left to right from x = 0: each after the first starts a
    // pixel before the sum of the widths before it, so the second overlaps the
    // first.
    void LayoutTabs();
    // Places the buttons, the search box and the selected tab's view.
    void LayoutChildren(int cx, int cy);

    QFont m_editFont;
    CButtonEx* m_detailsButton;
    CButtonEx* m_thumbnailsButton;
    CButtonEx* m_searchButton;
    std::vector<QPointer<QWidget>> m_views;
    std::vector<Handle<CTabItem>> m_tabs;
    QFont m_captionFont;
    CEditPlus* m_searchEdit;
    // Set by a press in a close box, until the button is released.
    bool m_captured = false;
};

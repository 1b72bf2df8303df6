// The page host: the one window of the wizard, filling the main window's
// client area. It owns the four pages, the eight navigation buttons drawn
// over them, the searching strip, the disk records of the last enumeration
// and the info text of the row the user chose; it paints the bands above and
// below the current page and routes the button commands to that page.
//
// Like the state store it is one object for the whole program, reached
// through GetInstance; the main window's client view takes it as its child,
// so it goes with the main window. The pages and the other windows use its
// members directly, as the state store's are used.
//
// The info text is also the engine's IPageInfoSource: a result tree that is
// saved names its scanned item with it, on the save worker, so it is kept
// under a lock.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "device/database.h"
#include "device/devicestruct.h"
#include "filesystem/viewcallbacks.h"
#include "recovery/savedpage.h"
#include "tools/api/pagetype.h"
#include "tools/uiapi/shownpage.h"

class CButtonEx;
class CDeviceDisplayCtrl;
class CDeviceListPage;
class CFileFoundPage;
class CIconRegistry;
class CPagePlus;
class CScanModeSelectPage;
class CSearchingDeviceDlg;
class CSelectPartitionPage;
class QPainter;

// Child ids, kept as the controls' object names. Scan and Recover share one:
// both run the current page's OnNext.
constexpr int IDC_SCAN = 1001;
constexpr int IDC_BACK = 1002;
constexpr int IDC_DELETE_RECORD = 1011;
constexpr int IDC_HOME = 1014;
constexpr int IDC_SUPPORT = 1015;
constexpr int IDC_REFRESH = 1017;
constexpr int IDC_RESUME = 1033;
constexpr int IDC_PAGE_HOST = 1014;
constexpr int IDC_PAGE_SCAN_MODE = 1301;
constexpr int IDC_PAGE_DEVICE_LIST = 1302;
constexpr int IDC_PAGE_FILE_FOUND = 1303;
constexpr int IDC_PAGE_SELECT_PARTITION = 1304;

// The child id of a page.
[[nodiscard]] int PageChildId(PageType type);

// What Home undoes, step by step, for the page shown, the scan mode and, in
// the list of saved scans, the kind of scan resumed (the state store's
// m_partitionResultState: 1 a lost-partition scan).
enum HomeStep {
    HOME_RESET_FILE_FOUND,
    HOME_RESET_SELECT_PARTITION,
    HOME_CLEAR_CANDIDATES,          // the select-partition page's offered partitions
    HOME_DELETE_SEARCH_MACHINE,     // the device-list page's scan objects
    HOME_RESET_DEVICE_LIST,
};
[[nodiscard]] std::vector<HomeStep> PlanHomeSteps(PageType current, ScanMode mode, int partitionResultState);

class Cpage : public QWidget, public IPageInfoSource, public IShownPageSource {
    Q_OBJECT

public:
    // The one page host; made on the first call, which the main window's
    // client view makes. Code that must not make one asks GetExisting.
    static Cpage* GetInstance();
    // The page host if one exists, else null.
    static Cpage* GetExisting();

    ~Cpage() override;
    Cpage(const Cpage&) = delete;
    Cpage& operator=(const Cpage&) = delete;

    // Shows page t: the buttons of the page, its OnEnter, the layout, then
    // the previous page goes.
    void SwitchToPage(PageType t);

    // The info text of the chosen row; safe from any thread.
    [[nodiscard]] std::string GetInfoText() const override;
    void SetInfoText(const std::string& text);

    // The page shown, for the lists and trees that act by it.
    [[nodiscard]] PageType GetShownPageType() const override { return m_currentPage; }

    // Continues a paused scan (the scan pane's Continue).
    void ContinueSearch();

    // Places the buttons, the current page and the strip in the client area.
    void OnSize();

    // While long work runs nothing that could free what the worker uses may
    // be pressed: every button but Support is disabled.
    void EnableNavigation(bool enable);

    // The keys go where the user can see: when the window's focus is nowhere,
    // on something hidden or disabled, the page shown takes it. Called after
    // a page switch and whenever a button of the host is hidden or disabled.
    void KeepFocusOnPage();

    // Stops a background save still running and waits for it (busy cursor):
    // every path that frees or changes what the save reads calls it first.
    static void StopBackgroundSave();
    // The pages by PageType, as the saved-scan drivers take them.
    [[nodiscard]] SavedPageSet SavedPages() const;
    // Whether path names a saved scan in the saved-scan folder ("ts<N>.rs");
    // Delete removes nothing else.
    [[nodiscard]] static bool IsSavedScanPath(const std::string& path);

    // The address Support opens.
    [[nodiscard]] static QString SupportAddress();

    // Navigation buttons.
    CButtonEx* m_btnScan = nullptr;
    CButtonEx* m_btnBack = nullptr;
    CButtonEx* m_btnRefresh = nullptr;
    CButtonEx* m_btnRecover = nullptr;
    CButtonEx* m_btnHome = nullptr;
    CButtonEx* m_btnSupport = nullptr;
    CButtonEx* m_btnDelete = nullptr;
    CButtonEx* m_btnResume = nullptr;

    // The shared small icons of the file views.
    CIconRegistry* m_systemImages = nullptr;
    // The strip that moves while disks are enumerated; hidden otherwise.
    CSearchingDeviceDlg* m_searchingStrip = nullptr;
    // The list of disks, partitions, areas or saved scans: page 0 fills it,
    // the device-list page shows it as its child and reads the selection.
    CDeviceDisplayCtrl* m_deviceDisplay = nullptr;
    // The disk records of the last enumeration. Rows point into it, so a
    // record never moves while it is held, and the list is emptied only
    // after the rows are gone.
    std::deque<DeviceStruct> m_disks;

    CScanModeSelectPage* m_scanModePage = nullptr;
    CDeviceListPage* m_deviceListPage = nullptr;
    CFileFoundPage* m_fileFoundPage = nullptr;
    CSelectPartitionPage* m_selectPartitionPage = nullptr;
    CPagePlus* m_pages[kPageCount] = {};

    PageType m_currentPage = PAGE_SCAN_MODE;
    PageType m_previousPage = PAGE_SCAN_MODE;

public slots:
    void OnNextCommand();
    void OnBackCommand();
    void OnDeleteRecord();
    void OnHome();
    void OnSupport();
    void OnRefresh();

protected:
    // Hides and disables of the buttons, whoever makes them.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Cpage();
    void OnCreate();
    // The bands above and below the page, the status line of page 3, the
    // logo or the title of the scan mode.
    void OnEraseBkgnd(QPainter& dc);
    // The line under the top band.
    void OnPaint(QPainter& dc);
    [[nodiscard]] CButtonEx* MakeButton(int id, int normal, int hover);

    mutable std::mutex m_infoLock;
    std::string m_infoText;

    // Titles of the three scan modes, and the logo of the first page.
    QPixmap m_titles[3];
    QPixmap m_logo;
};

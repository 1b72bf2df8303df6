// The main window as the program builds it, shown offscreen, for tests of
// the page host and the pages. It installs the Qt pump the program uses,
// keeps the state store's fields that the windows change and puts them back
// when it goes, and closes the window without the quit question.
//
//   PageHostHarness harness;
//   harness.Host()->SwitchToPage(PAGE_DEVICE_LIST);
//   QCOMPARE(harness.VisibleButtons(), QStringList({"Scan", "Back", ...}));
#pragma once

#include <QList>
#include <QStringList>

#include <atomic>
#include <cstdint>

#include "app/pageplus.h"
#include "device/database.h"
#include "tools/api/pagetype.h"

class CButtonEx;
class CDeviceDisplayCtrl;
class CMainFrame;
class Cpage;
class QAbstractButton;

// The state store's fields that the windows change, as they were when it was
// made; put back when it goes.
class DatabaseStateGuard {
public:
    DatabaseStateGuard();
    ~DatabaseStateGuard();
    DatabaseStateGuard(const DatabaseStateGuard&) = delete;
    DatabaseStateGuard& operator=(const DatabaseStateGuard&) = delete;

private:
    ScanMode m_scanMode;
    WorkState m_workState;
    int m_scanStopped;
    int m_scanPaused;
    int m_returningHome;
    int m_recovering;
    int m_partitionResultState;
    uint64_t m_progressMax;
};

class PageHostHarness {
public:
    PageHostHarness();
    ~PageHostHarness();
    PageHostHarness(const PageHostHarness&) = delete;
    PageHostHarness& operator=(const PageHostHarness&) = delete;

    [[nodiscard]] CMainFrame* Frame() const { return m_frame; }
    [[nodiscard]] Cpage* Host() const;
    [[nodiscard]] CPagePlus* Page(PageType type) const;

    // The host's buttons shown now, by name, in this order: Scan, Back,
    // Refresh, Recover, Home, Support, Delete, Resume.
    [[nodiscard]] QStringList VisibleButtons() const;
    // A host button by name ("Home"); null for another name.
    [[nodiscard]] CButtonEx* Button(const QString& name) const;
    // A left click in the middle of a button.
    static void Click(QAbstractButton* button);

private:
    DatabaseStateGuard m_state;
    CMainFrame* m_frame = nullptr;
};

// Work for a wait that runs, as a scan would, until it is released or
// stopped. Run it as the worker: TryRunWorkerAndWait(std::ref(work), 1).
class FakeWork {
public:
    void operator()();
    void Release() { m_release = true; }
    void Stop() { m_stop = true; }

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stopped{false};  // it ended by its stop flag

private:
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_stop{false};
};

// The cell texts of every row of a device display.
QList<QStringList> DisplayRows(CDeviceDisplayCtrl* display);

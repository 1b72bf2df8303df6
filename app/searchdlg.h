// The pane that shows a running scan and lets the user pause, continue or
// stop it: the bar, the sectors scanned, the percent, the time left, the
// info text of the scanned item and the files found per category.
//
// The scan thread and the tree builders call it as their iSearch. Those calls
// never touch a widget: they store values (atomics, the texts under a lock)
// and post one queued update, which the GUI thread draws. A second call
// before the update ran posts nothing more. Redraws are throttled to one a
// second for all scan panes (forced calls excepted); the throttle reads the
// windows' clock, so it is tested without waiting.
//
// The pane has three layouts, chosen by the state store's work state: the
// full pane while a scan runs, the bare bar while partitions are loaded, and
// a 30-pixel strip with Continue after a pause.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/timeestimator.h"
#include "tools/api/isearch.h"
#include "tools/api/searchstatistics.h"

class CButtonEx;
class CUpdateThrottle;
class QLabel;
class QProgressBar;

constexpr int IDD_SEARCH = 135;
constexpr int IDC_SEARCH_PAUSE = 1015;
constexpr int IDC_SEARCH_CONTINUE = 1016;
constexpr int IDC_SEARCH_STOP = 1018;

// The power of ten by which positions are divided for the bar, so that the
// bar never has more than 1001 steps, and the bar's top.
struct SearchScale {
    uint64_t scale;
    uint64_t barMax;
};
[[nodiscard]] SearchScale ComputeSearchScale(uint64_t span);

// "Remaining time: " and the estimate in words.
[[nodiscard]] QString FormatRemainingTime(uint32_t remainingMs);
// Sectors scanned of the total: position counts blocks of 1000 sectors, shown
// as position x 999 and never past the total.
[[nodiscard]] QString FormatScannedText(uint64_t position, uint64_t totalSectors, const QString& totalText);
// Whole percent of the maximum, at most 100; 0 while the maximum is 0.
[[nodiscard]] int ComputePercent(uint64_t position, uint64_t progressMax);

class CSearchDlg : public QWidget, public iSearch {
    Q_OBJECT

public:
    static constexpr uint64_t kUpdateIntervalMs = 1000;

    explicit CSearchDlg(QWidget* parent = nullptr);
    ~CSearchDlg() override;

    // iSearch: from any thread.
    void SetProgress(uint64_t position, int force) override;
    void SetRange(uint64_t low, uint64_t high) override;
    [[nodiscard]] bool IsStopped() override;
    // Dispatches the windows' pending events on the GUI thread (a quit asked
    // meanwhile is remembered for the waiting handler); nothing on another
    // thread. Never cancels: 0.
    int PumpMessages() override;
    void SetInfoText(const std::string& text) override;
    [[nodiscard]] bool IsPaused() override;
    void SetPaused(bool paused) override;
    void GetStatistics(CSearchStatistics* out) override;
    void SetStatistics(const CSearchStatistics& statistics) override;

    // The scan's total sectors, shown after the sectors scanned.
    void SetTotalSectors(uint64_t total);
    // Shows or hides the texts, pictures and counts (not the bar or buttons).
    void ShowCategoryControls(int show);
    // Lays the pane out for the state store's work state.
    void OnSize();
    // Writes the texts into the controls; while paused the sector, percent
    // and time texts keep what they show.
    void UpdateTexts();
    // The user confirmed quitting while the scan runs: it stops as after
    // Stop answered Yes, without the question.
    void StopForQuit();

    // The one throttle of every scan pane.
    static CUpdateThrottle& GetUpdateThrottle();

    [[nodiscard]] uint64_t GetScale() const { return m_scale; }
    // Updates drawn so far (each accepted progress call draws one).
    [[nodiscard]] int GetRedrawCount() const { return m_redraws; }

    // The pages hide the buttons while they build trees under the bare bar.
    CButtonEx* m_btnContinue = nullptr;
    CButtonEx* m_btnPause = nullptr;
    CButtonEx* m_btnStop = nullptr;

public slots:
    void OnPause();
    void OnContinue();
    void OnCancel();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();
    void PostUpdate();
    void ApplyUpdate();
    void Stop();
    [[nodiscard]] bool IsScanRunning() const;

    std::atomic<uint64_t> m_position{0};
    std::atomic<int> m_barPos{0};
    std::atomic<uint64_t> m_barMax{0};
    std::atomic<uint64_t> m_scale{1};
    std::atomic<int> m_stopped{0};
    std::atomic<int> m_paused{0};
    std::atomic<int> m_estimateStarted{0};
    std::atomic<uint64_t> m_totalSectors{0};
    std::atomic<bool> m_updatePosted{false};
    std::atomic<int> m_redraws{0};

    // Guards the texts, the estimator and the statistics.
    mutable std::mutex m_lock;
    CSearchStatistics m_statistics;
    CTimeEstimator m_estimator;
    QString m_infoText;
    QString m_percentText;
    QString m_remainingText;
    QString m_scannedText;
    QString m_totalText;

    QProgressBar* m_bar = nullptr;
    QLabel* m_totalCtrl = nullptr;
    QLabel* m_scannedCtrl = nullptr;
    QLabel* m_infoCtrl = nullptr;
    QLabel* m_percentCtrl = nullptr;
    QLabel* m_remainingCtrl = nullptr;
    // Pictures and counts: Picture, Multimedia, Archive, Document, All Files, Email.
    QLabel* m_pictures[6] = {};
    QLabel* m_counts[6] = {};
};

// The pane that shows the loading of a saved scan: a bar and "Please wait,
// loading the scan results.". The loader reports to it from its worker
// through CCallback; like the scan pane, those calls only store values and
// post one queued update, and the bar moves at most once every 1500 ms for
// all loading panes unless a call is forced.
#pragma once

#include <QWidget>

#include <atomic>

class CUpdateThrottle;
class QLabel;
class QProgressBar;

constexpr int IDD_SAVE_RESULT = 167;

class CSaveResultDlg : public QWidget {
    Q_OBJECT

public:
    static constexpr uint64_t kUpdateIntervalMs = 1500;

    explicit CSaveResultDlg(QWidget* parent = nullptr);
    ~CSaveResultDlg() override;

    // From any thread. The text is not shown; the bar's range becomes 0 to
    // total and its position 0.
    void BeginProgress(const QString& text, int total);
    // Moves the bar on by n.
    void StepProgress(int n);
    // Moves the bar to position, at most once every 1500 ms unless forced.
    void SetProgressPos(int position, int force);
    // Fills the bar.
    void EndProgress();

    // The one throttle of every loading pane.
    static CUpdateThrottle& GetUpdateThrottle();
    // The bar's position and top as last stored (what the next update draws).
    [[nodiscard]] int GetStoredPos() const { return m_pos; }
    [[nodiscard]] int GetStoredMax() const { return m_max; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();
    void PostUpdate();
    void ApplyUpdate();

    std::atomic<int> m_pos{0};
    std::atomic<int> m_max{100};
    std::atomic<bool> m_updatePosted{false};

    QProgressBar* m_bar = nullptr;
    QLabel* m_text = nullptr;
};

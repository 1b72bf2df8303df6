// The strip at the bottom of the page host that moves while the disks are
// enumerated: page 0 shows it, sets it running and hides it again. Its timer
// fills the bar by one step every 100 ms while it runs, so the bar is full
// after about ten seconds and stays full until page 0 resets it.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

constexpr int IDD_SEARCHING_DEVICE = 218;

class CSearchingDeviceDlg : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTimerMs = 100;

    explicit CSearchingDeviceDlg(QWidget* parent = nullptr);
    ~CSearchingDeviceDlg() override;

    // One timer tick: while running, the bar moves one step; the step that
    // reaches 100 ends the run.
    void OnTimer();

    // Page 0 sets these directly: the bar (0 to 100) and the running flag.
    QProgressBar* m_progress = nullptr;
    int m_running = 0;

protected:
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnInitDialog();

    QLabel* m_textCtrl = nullptr;
    QString m_text;
    int m_timerId = 0;
};

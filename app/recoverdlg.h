// The pane that runs one recovery of the ticked files of a result tree and
// shows it: a bar, the bytes (total first) and the files (done first), and a
// cancel button guarded by a question. The file-found page makes it a child
// of itself, gives it the root, the source device and the destination, and
// calls DoRecover, which returns when the run has ended.
//
// The recovery worker reaches the pane through CRecoverCallback. Those calls
// only add to the counters of CRecoverProgress (atomics) and read its cancel
// flag; the pane draws the counters from a one-second timer and once at the
// end. A confirmed cancel is seen by the worker at its next callback.
//
// When the run has ended the pane tells the user what it did, from the job's
// own results: written whole, in part, not at all, and why it ended early.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <string>

#include "recovery/filerecovercallback.h"
#include "session/recoverprogress.h"

class CButtonEx;
class CRecoverDlg;
class CRootNode;
class QLabel;
class QProgressBar;
class iDevice;

constexpr int IDD_RECOVER = 145;
constexpr int IDC_RECOVER_PROGRESS = 1000;
constexpr int IDC_RECOVER_CANCEL = 1018;
constexpr int IDC_RECOVER_TOTAL = 1050;
constexpr int IDC_RECOVER_RECOVERED = 1051;

// The pane as the recovery worker sees it. Every call answers
// RECOVER_CANCELLED once the user confirmed the cancel, else 0.
class CRecoverCallback : public IFileRecoverCallback {
public:
    explicit CRecoverCallback(CRecoverDlg* pane) : m_pane(pane) {}

    int Begin(int fileCount, uint64_t byteCount) override;
    int FileDone(unsigned count) override;
    int AddBytes(uint64_t count) override;
    int SubtractBytes(unsigned count) override;
    // The pane shows no file name.
    int SetCurrentFile(const char* name) override;
    int Pump() override;

private:
    CRecoverDlg* m_pane;
};

class CRecoverDlg : public QWidget {
    Q_OBJECT

public:
    // The bar's colour.
    static const QColor kBarColour;
    static const QString kCancelQuestion;

    explicit CRecoverDlg(QWidget* parent = nullptr);
    ~CRecoverDlg() override;

    void SetSource(CRootNode* root, iDevice* device, const std::string& destination);
    // Runs the recovery, waiting with the windows alive, then shows the
    // summary. The CRecoverJob result (0: nothing could start). After a quit
    // confirmed meanwhile it returns at once, showing nothing more.
    int DoRecover();
    // Whether the user confirmed quitting the program during DoRecover: the
    // caller then touches nothing more.
    [[nodiscard]] bool QuitRequested() const { return m_quitRequested; }

    // Callback targets; any thread.
    int SetTotals(int fileCount, uint64_t byteCount);
    int AddRecoveredBytes(uint64_t count);
    int FileDone(unsigned count);
    int SubtractBytes(unsigned count);
    // Dispatches pending window events when called on the GUI thread; the
    // worker has none. Answers the cancel state.
    int PumpMessages();
    [[nodiscard]] int CancelState() const;

    // GUI thread: the bar from the counters, then the two texts.
    void UpdateProgress();
    void UpdateCounters();
    // The user confirmed quitting: the run ends as after a confirmed cancel.
    void CancelForQuit();

    [[nodiscard]] const CRecoverProgress& GetProgress() const { return m_progress; }
    [[nodiscard]] QProgressBar* GetBar() const { return m_bar; }
    [[nodiscard]] bool IsRunning() const { return m_running; }

public slots:
    // The cancel button and a close request: the question, and on Yes the
    // cancel flag.
    void OnClose();
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void OnSize();

    CRootNode* m_root = nullptr;
    iDevice* m_device = nullptr;
    std::string m_destination;
    CRecoverProgress m_progress;
    bool m_running = false;
    bool m_quitRequested = false;

    QProgressBar* m_bar = nullptr;
    QLabel* m_totalCtrl = nullptr;
    QLabel* m_recoveredCtrl = nullptr;
    CButtonEx* m_btnCancel = nullptr;
    QTimer m_timer;
};

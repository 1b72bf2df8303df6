// The main window: a client area of 830 x 600 that cannot be made smaller,
// centred on the screen, without a menu bar, holding the client view and
// through it the page host.
//
// Closing it asks "Are you sure to quit the software?"; anything but No
// quits. While a handler waits for long work the window stays: the quit is
// handed to that work (CWorkScope), which stops or is waited for, and the
// handler closes the window once its worker is joined.
#pragma once

#include <QMainWindow>

class CChildView;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 830;
    static constexpr int kClientHeight = 600;

    CMainFrame();
    ~CMainFrame() override;

    // The main window if one exists, else null.
    static CMainFrame* GetExisting();
    // The caption: the product's title and version.
    static QString Caption();

    // Closes without asking: the user already confirmed.
    void CloseAfterConfirmedQuit();
    // Whether the user confirmed quitting: the window is closing or closed,
    // and a handler that waited shows nothing more.
    [[nodiscard]] bool IsQuitConfirmed() const { return m_quitConfirmed; }

    [[nodiscard]] CChildView* GetView() const { return m_wndView; }

protected:
    // OnClose.
    void closeEvent(QCloseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnCreate();
    // The client area never gets smaller than 830 x 600.
    void OnGetMinMaxInfo();
    // The focus goes on to the client view.
    void OnSetFocus();

    CChildView* m_wndView = nullptr;
    bool m_quitConfirmed = false;
    bool m_askingQuit = false;
};

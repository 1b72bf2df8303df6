// The application: makes the main window and shows it, and takes it down in
// a fixed order when the event loop ends. main() makes the QApplication
// first and then this object.
//
// Shutdown: before QApplication::exec returns, the main window goes, and
// with it the page host, the pages and everything they hold; their workers
// are joined there. The engine's process-wide objects (the state store, the
// saved-scan reader and writer) outlive it and meet no running thread.
#pragma once

class CMainFrame;

class CR42App {
public:
    CR42App() = default;
    ~CR42App();
    CR42App(const CR42App&) = delete;
    CR42App& operator=(const CR42App&) = delete;

    // The start-up: false ends the program at once.
    bool InitInstance();
    // Takes the main window down; runs once, when the event loop ends.
    void ExitInstance();

    CMainFrame* m_pMainWnd = nullptr;
};

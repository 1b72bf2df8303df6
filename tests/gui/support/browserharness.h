// Three result browsers wired as the file-found page wires them: Path, Type
// and Search, each list linked to the three trees, the pictures set, the
// page's notifications counted, and the Path tree and list registered in
// the state store. Show brings a result up as the page does (Path, then
// Type); Search runs a search. The destructor clears every browser before
// anything else goes, as the page must before it frees a result tree.
#pragma once

#include <QObject>
#include <QWidget>

#include <string>

#include "gui/support/shownpageoverride.h"

class CFileSelectCtrl;
class CRootNode;

// Stands for the file-found page: counts what the panes tell it.
class NotifyRecorder : public QObject {
    Q_OBJECT

public:
    int m_checkStateChanged = 0;
    int m_openItem = 0;

public slots:
    void OnCheckStateChanged() { ++m_checkStateChanged; }
    void OnOpenItem() { ++m_openItem; }
};

class BrowserHarness {
public:
    BrowserHarness();
    ~BrowserHarness();
    BrowserHarness(const BrowserHarness&) = delete;
    BrowserHarness& operator=(const BrowserHarness&) = delete;

    // The Path tree, then the Type tree, each under its own result view.
    void Show(CRootNode* root);
    // The Search tree, under the Search view, which stays in force.
    void Search(const std::string& text);
    // Empties all three browsers, which frees their synthetic folders.
    void ClearAll();

    ShownPageOverride m_page{PAGE_FILE_FOUND};
    NotifyRecorder m_notify;
    QWidget m_window;
    CFileSelectCtrl* m_path;
    CFileSelectCtrl* m_type;
    CFileSelectCtrl* m_search;
    CRootNode* m_root = nullptr;
};

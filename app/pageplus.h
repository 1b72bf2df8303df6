// The base of the four wizard pages. The page host talks to a page only
// through these virtual operations; a page draws its own picture content in
// DrawPage and places its controls in Layout.
//
// Pages draw and handle events only: what a page decides without drawing
// lives in a Qt-free class of the engine that the page forwards to. That
// holds for its share of a saved scan too: the save and load drivers see a
// page as an ISavedPage, and SaveState and LoadState, which run on the save
// and load workers, touch no widget.
#pragma once

#include <QWidget>

#include "recovery/savedpage.h"
#include "tools/api/pagetype.h"

class IRSData;
class iCallback;
class QPainter;

class CPagePlus : public QWidget, public ISavedPage {
    Q_OBJECT

public:
    CPagePlus(PageType type, QWidget* parent = nullptr);
    ~CPagePlus() override;

    // Paints the page's own pictures over its white background; nothing by default.
    virtual void DrawPage(QPainter& dc);
    // Moves the page's controls; called on every size change. Nothing by default.
    virtual void Layout();
    // Scan, Recover and Resume.
    virtual void OnNext() = 0;
    // Back.
    virtual void OnBack() = 0;
    // The host shows this page: its buttons are set, the layout follows.
    virtual void OnEnter() = 0;
    // Fills the page's views after a scan or after a saved scan was loaded.
    virtual void OnDataReady();
    // Drops everything the page holds from the last scan (Home, Back, Continue).
    virtual void Reset() = 0;
    // The page's sections of a saved scan; nonzero on success.
    int SaveState(IRSData* store, iCallback* progress) override = 0;
    int LoadState(IRSData* store, iCallback* progress) override = 0;
    // The page that led here.
    virtual void SetPrevPage(CPagePlus* page);
    // Makes the host show this page (after a saved scan was loaded); nothing by default.
    virtual void ShowPage();
    [[nodiscard]] virtual CPagePlus* GetPrevPage();
    [[nodiscard]] PageType GetPageType() override;

    // The drivers' view of the chain of pages.
    [[nodiscard]] ISavedPage* GetPrevSavedPage() override { return GetPrevPage(); }
    void SetPrevSavedPage(ISavedPage* page) override { SetPrevPage(dynamic_cast<CPagePlus*>(page)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    CPagePlus* m_prevPage = nullptr;

private:
    const PageType m_pageType;
};

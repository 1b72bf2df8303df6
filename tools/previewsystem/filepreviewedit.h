// The text and hex views of the preview: read-only edit views that hold one
// page of lines at a time, as the dialog's scroll strip asks for it. The
// pages come from CPreviewText (tools/api/previewtext.h); the views show
// them, send their wheel to the strip one line per event, and take no keys
// (Esc still reaches the dialog) and no context menu.
//
// In hex mode (CDataBase::m_previewHexMode) a view draws a line under the
// header and two lines between the offset, hex and ASCII columns; the tab
// distance puts the columns on either side of them. (As the hex format has
// it, the header and the file's last line have one tab more after the
// offset than the full lines, so their columns sit one stop further right.)
//
// The text view shows UTF-8; the hex view one character a byte, in the
// Windows-1252 ANSI code page, so its ASCII column keeps its width.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "tools/api/previewtext.h"

class CVscrollwnd;

class CFilePreViewEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    // One tab stop every this many pixels (the hex columns).
    static constexpr int kTabStopPixels = 25;
    // Where hex mode draws its column lines, in the view's client coordinates.
    static constexpr int kOffsetLineX = 70;
    static constexpr int kAsciiLineX = 500;
    static constexpr int kDocumentMargin = 2;

    ~CFilePreViewEdit() override;

    // Loads the file (a "res" name for the program's own pictures); false,
    // with no lines, when it cannot be.
    bool SetFile(const QString& path);
    // Shows the page from line first: the whole text of the view; empty
    // when the view has no lines.
    void ShowPage(int64_t first);
    [[nodiscard]] uint32_t GetLineCount() const { return m_core->GetLineCount(); }
    [[nodiscard]] int GetLinesPerPage() const { return m_core->GetLinesPerPage(); }
    void SetNotifyWnd(CVscrollwnd* wnd) { m_notifyWnd = wnd; }
    void Reset();
    [[nodiscard]] CPreviewText& GetCore() { return *m_core; }

protected:
    CFilePreViewEdit(std::unique_ptr<CPreviewText> core, QWidget* parent);

    // Lines of the view's font that fit its client area.
    virtual void CalcLinesPerPage();
    // A page as the view shows it.
    [[nodiscard]] virtual QString ToDisplayText(const std::string& page) const;
    [[nodiscard]] int LineHeight() const;

    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<CPreviewText> m_core;
    CVscrollwnd* m_notifyWnd = nullptr;
};

class CHexFilePreViewEdit : public CFilePreViewEdit {
    Q_OBJECT

public:
    explicit CHexFilePreViewEdit(QWidget* parent = nullptr);

protected:
    // The hex view shows no selection when it gets the focus.
    void focusInEvent(QFocusEvent* event) override;
    [[nodiscard]] QString ToDisplayText(const std::string& page) const override;
};

class CTextFilePreViewEdit : public CFilePreViewEdit {
    Q_OBJECT

public:
    explicit CTextFilePreViewEdit(QWidget* parent = nullptr);
};

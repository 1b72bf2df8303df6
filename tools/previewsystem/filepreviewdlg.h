// The modal preview of one file of the file-found page: an image view when
// the file decodes as a picture, otherwise a text view with a Hex/Text
// button, and Prev and Next through the files of the page's list.
//
// The text-like views hold one page at a time. A hidden position (the
// range 0 to the line count, the page, the first line shown) is the truth;
// the visible strip shows it and passes every request back here. Refreshes
// are throttled to one per 100 ms except at the ends of the range, so a
// fast drag stays smooth on a 100 MiB file.
//
// The dialog reads and writes no file itself. It is the only writer of
// CDataBase::m_previewHexMode, which the views' painting reads.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>

#include "deep_scan/decodedpicture.h"
#include "tools/previewsystem/scrollstate.h"

class CButtonEx;
class CHexFilePreViewEdit;
class CImageWindow;
class CNode;
class CTextFilePreViewEdit;
class CVscrollwnd;
class QLabel;
class QTabBar;

// What the dialog uses of the page that opened it.
class IFilePreviewHost {
public:
    virtual ~IFilePreviewHost() = default;
    // Moves to the previous (0) or next (1) file of the list and prepares
    // its preview path; may wait for an extraction, dispatching events.
    virtual void PreviewFile(int direction) = 0;
    [[nodiscard]] virtual QString GetPreviewPath() const = 0;
    [[nodiscard]] virtual bool HasPreviousFile() const = 0;
    [[nodiscard]] virtual bool HasNextFile() const = 0;
    // The entry shown, for its name; may be null.
    [[nodiscard]] virtual CNode* GetCurrentNode() const = 0;
    // Files (not folders) in the page's list.
    [[nodiscard]] virtual int CountFiles() const = 0;
    // Why what is shown may not be the file (its bytes were read from a
    // layout the scan could only guess); empty when there is nothing to say.
    [[nodiscard]] virtual QString GetCaution() const { return {}; }
    // The picture the extraction's check drew of the file at the preview
    // path, handed over once (the view takes its bytes); empty for none.
    virtual DecodedPicture TakePicture() { return {}; }
};

// Child ids, kept as the controls' object names. The Hex and Text buttons
// share the ids of the views; a lookup by id finds the view.
constexpr int IDD_FILE_PREVIEW = 263;
constexpr int IDC_PREVIEW_PREV = 1028;
constexpr int IDC_PREVIEW_NEXT = 1029;
constexpr int IDC_PREVIEW_HEX = 1030;
constexpr int IDC_PREVIEW_TEXT = 1031;
constexpr int IDC_PREVIEW_POSITION = 1032;
constexpr int IDC_PREVIEW_VIEWS = 1033;
constexpr int IDC_PREVIEW_NOTICE = 1034;
constexpr int IDC_PREVIEW_FILENAME = 1035;

enum PreviewView : int {
    PREVIEW_VIEW_NONE = -1,
    PREVIEW_VIEW_TEXT = 0,
    PREVIEW_VIEW_HEX = 1,
    PREVIEW_VIEW_IMAGE = 2,
};

class CFilePreViewDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    // Unforced refreshes come at most this often.
    static constexpr uint64_t kRefreshMs = 100;
    static const QString kNotice;

    explicit CFilePreViewDlg(IFilePreviewHost* host, QWidget* parent = nullptr);
    ~CFilePreViewDlg() override;

    // The file shown first.
    void SetFilePath(const QString& path);

    [[nodiscard]] PreviewView GetCurrentView() const;
    [[nodiscard]] const ScrollState& GetPosition() const { return m_position; }
    [[nodiscard]] uint32_t GetTextLineCount() const { return m_textLineCount; }
    [[nodiscard]] uint32_t GetHexLineCount() const { return m_hexLineCount; }

    // The dialog's operations, public for the page and for tests.
    void LoadFile();
    void ShowTab();
    void RefreshPage(bool force);
    void OnShowHex();
    void OnShowText();
    void OnVScroll(int request);
    void OnPrevFile();
    void OnNextFile();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void OnInitDialog();
    void OnPaint();
    // The colours of the labels and the background.
    void OnCtlColor();
    void Layout();

private:
    void SelectView(PreviewView view);
    // The notice line: the host's caution when it has one, shown over a
    // picture too; otherwise the format notice, shown when no picture is.
    void ShowNoticeByImage();
    void ShowFileName();
    void SetBars(uint32_t lineCount);
    void StepFile(int direction);

    IFilePreviewHost* m_host;
    QString m_path;
    bool m_initialised = false;
    bool m_stepping = false;

    CTextFilePreViewEdit* m_textView;
    CHexFilePreViewEdit* m_hexView;
    QTabBar* m_views;
    ScrollState m_position;
    CVscrollwnd* m_strip;
    CImageWindow* m_imageView;
    uint32_t m_textLineCount = 0;
    uint32_t m_hexLineCount = 0;
    int m_linesPerPage = 0;
    uint64_t m_lastRefresh = 0;
    CButtonEx* m_prev = nullptr;
    CButtonEx* m_next = nullptr;
    CButtonEx* m_hexButton = nullptr;
    CButtonEx* m_textButton = nullptr;
    QLabel* m_notice;
    QLabel* m_fileName;
    QFont m_viewFont;
    QFont m_noticeFont;
    QFont m_nameFont;
};

#include "tools/previewsystem/filepreviewdlg.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTextCursor>

#include <algorithm>
#include <cstdint>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/buttonex/buttonex.h"
#include "tools/previewsystem/filepreviewedit.h"
#include "tools/previewsystem/imagewindow.h"
#include "tools/previewsystem/vscrollwnd.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/uiclock.h"

const QString CFilePreViewDlg::kNotice = QStringLiteral(
    "This format preview may not be supported if the display is incorrect. Please close this preview windows and "
    "click 'Recover' for check it.");

namespace {

const QColor kBackground(252, 252, 252);
const QColor kFrameLines(188, 188, 188);
const QColor kNoticeText(219, 65, 50);

// A rectangle given by its left, top, right and bottom edges, the right and
// bottom ones outside it.
QRect Edges(int left, int top, int right, int bottom) { return {left, top, right - left, bottom - top}; }

QFont Arial(int pixels, QFont::Weight weight) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace

CFilePreViewDlg::CFilePreViewDlg(IFilePreviewHost* host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_host(host) {
    // The controls of the dialog's template; the buttons come later, after them.
    m_hexView = new CHexFilePreViewEdit(this);
    m_hexView->setObjectName(QString::number(IDC_PREVIEW_HEX));
    m_textView = new CTextFilePreViewEdit(this);
    m_textView->setObjectName(QString::number(IDC_PREVIEW_TEXT));
    m_views = new QTabBar(this);
    m_views->setObjectName(QString::number(IDC_PREVIEW_VIEWS));
    m_views->hide();
    m_notice = new QLabel(this);
    m_notice->setObjectName(QString::number(IDC_PREVIEW_NOTICE));
    m_fileName = new QLabel(this);
    m_fileName->setObjectName(QString::number(IDC_PREVIEW_FILENAME));
    m_fileName->setTextFormat(Qt::PlainText);
    m_strip = new CVscrollwnd(this);
    m_imageView = new CImageWindow(this);
    m_imageView->hide();
}

CFilePreViewDlg::~CFilePreViewDlg() = default;

void CFilePreViewDlg::SetFilePath(const QString& path) { m_path = path; }

PreviewView CFilePreViewDlg::GetCurrentView() const {
    const int index = m_views->currentIndex();
    return index < 0 ? PREVIEW_VIEW_NONE : static_cast<PreviewView>(index);
}

void CFilePreViewDlg::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CFilePreViewDlg::OnInitDialog() {
    setFixedSize(kWidth, kHeight);

    m_hexButton = new CButtonEx(282, 283, 282, 0, this);
    m_hexButton->setObjectName(QString::number(IDC_PREVIEW_HEX));
    m_textButton = new CButtonEx(284, 285, 284, 0, this);
    m_textButton->setObjectName(QString::number(IDC_PREVIEW_TEXT));
    m_hexButton->show();
    m_textButton->hide();
    connect(m_hexButton, &QAbstractButton::clicked, this, &CFilePreViewDlg::OnShowHex);
    connect(m_textButton, &QAbstractButton::clicked, this, &CFilePreViewDlg::OnShowText);

    m_views->addTab(QStringLiteral("Text"));
    m_views->addTab(QStringLiteral("Hex"));
    m_views->addTab(QStringLiteral("Image"));
    // Only a click, which the hidden selector never gets, changes the view here.
    connect(m_views, &QTabBar::tabBarClicked, this, [this](int index) {
        m_views->setCurrentIndex(index);
        ShowTab();
    });

    m_imageView->Create(QRect(0, 0, 30, 100), this);
    m_strip->GetScrollBar()->show();
    m_strip->show();
    connect(m_strip, &CVscrollwnd::VScroll, this, &CFilePreViewDlg::OnVScroll);

    setWindowTitle(QString());
    setWindowIcon(CResourceImages::Icon(128));

    m_viewFont = Arial(15, QFont::ExtraLight);
    m_noticeFont = Arial(16, QFont::Normal);
    m_nameFont = Arial(18, QFont::Bold);
    m_textView->setFont(m_viewFont);
    m_hexView->setFont(m_viewFont);
    m_notice->setFont(m_noticeFont);
    m_fileName->setFont(m_nameFont);
    OnCtlColor();

    m_prev = new CButtonEx(266, 266, 266, 271, this);
    m_prev->setObjectName(QString::number(IDC_PREVIEW_PREV));
    m_next = new CButtonEx(268, 268, 268, 272, this);
    m_next->setObjectName(QString::number(IDC_PREVIEW_NEXT));
    m_prev->show();
    m_next->show();
    connect(m_prev, &QAbstractButton::clicked, this, &CFilePreViewDlg::OnPrevFile);
    connect(m_next, &QAbstractButton::clicked, this, &CFilePreViewDlg::OnNextFile);

    LoadFile();
    Layout();
}

void CFilePreViewDlg::Layout() {
    const int L = 0, T = 0, R = width(), B = height();
    const int d = std::max(style()->pixelMetric(QStyle::PM_ScrollBarExtent), 17);
    m_views->setGeometry(Edges(L + 40, T + 30, R - 40, B - 40));
    m_imageView->setGeometry(Edges(L + 40, T + 30, R - 40, B - 41));
    m_textView->setGeometry(Edges(L + 40, T + 30, R - 40 - d, B - 40));
    m_hexView->setGeometry(Edges(L + 40, T + 30, R - 40 - d, B - 40));
    m_strip->setGeometry(Edges(R - 40 - d, T + 30, R - 40, B - 40 - d));

    m_prev->SizeToBitmap(L + 3, T + 260);
    m_next->SizeToBitmap(R - 37, T + 260);
    m_prev->show();
    m_next->show();
    if (!m_host || !m_host->HasPreviousFile()) m_prev->hide();
    if (!m_host || !m_host->HasNextFile()) m_next->hide();
    if (!m_host || m_host->CountFiles() == 1) {
        m_prev->hide();
        m_next->hide();
    }

    m_notice->setGeometry(L + 10, T + 5, R - L - 20, 20);
    ShowNoticeByImage();
    m_fileName->setGeometry(L + 40, B - 26, 600, 20);
    ShowFileName();
    RefreshPage(false);
    m_hexButton->setGeometry(R - 102, B - 30, 64, 22);
    m_textButton->setGeometry(R - 102, B - 30, 64, 22);
}

void CFilePreViewDlg::LoadFile() {
    CDataBase::GetInstance()->m_previewHexMode = 0;
    m_textView->SetFile(m_path);
    m_textLineCount = m_textView->GetLineCount();
    m_textView->SetNotifyWnd(m_strip);
    m_hexView->SetFile(m_path);
    m_hexLineCount = m_hexView->GetLineCount();
    m_hexView->SetNotifyWnd(m_strip);
    // The picture drawn by the check of the file at this path, if any,
    // spares decoding it again.
    DecodedPicture drawn =
        m_host && m_host->GetPreviewPath() == m_path ? m_host->TakePicture() : DecodedPicture{};
    m_imageView->LoadImage(m_path, &drawn);
    if (m_imageView->HasImage()) {
        m_hexButton->hide();
        m_textButton->hide();
        SelectView(PREVIEW_VIEW_IMAGE);
    } else {
        m_hexButton->show();
        m_textButton->hide();
        SelectView(PREVIEW_VIEW_TEXT);
    }
    SetBars(m_textLineCount);
    ShowTab();
    m_lastRefresh = 0;
}

void CFilePreViewDlg::SelectView(PreviewView view) { m_views->setCurrentIndex(view); }

void CFilePreViewDlg::SetBars(uint32_t lineCount) {
    m_position.SetRange(0, static_cast<int>(std::min<uint32_t>(lineCount, INT32_MAX)));
    m_position.SetPos(0);
    m_strip->SetScrollState(m_position);
}

void CFilePreViewDlg::ShowTab() {
    m_textView->hide();
    m_hexView->hide();
    m_imageView->hide();
    m_strip->hide();
    switch (GetCurrentView()) {
    case PREVIEW_VIEW_TEXT:
        m_textView->show();
        m_strip->show();
        m_textView->setFocus();
        break;
    case PREVIEW_VIEW_HEX:
        m_hexView->show();
        m_strip->show();
        m_hexView->setFocus();
        break;
    case PREVIEW_VIEW_IMAGE:
        m_imageView->show();
        m_imageView->setFocus();
        break;
    default: break;
    }
    RefreshPage(false);
}

void CFilePreViewDlg::OnShowHex() {
    CDataBase::GetInstance()->m_previewHexMode = 1;
    SelectView(PREVIEW_VIEW_HEX);
    SetBars(m_hexLineCount);
    m_lastRefresh = 0;
    ShowTab();
    m_hexButton->hide();
    m_textButton->show();
    update();
}

void CFilePreViewDlg::OnShowText() {
    CDataBase::GetInstance()->m_previewHexMode = 0;
    SelectView(PREVIEW_VIEW_TEXT);
    SetBars(m_textLineCount);
    m_lastRefresh = 0;
    ShowTab();
    m_hexButton->show();
    m_textButton->hide();
    update();
}

void CFilePreViewDlg::RefreshPage(bool force) {
    const uint64_t now = UiClock::GetTickCount();
    if (!force && now - m_lastRefresh < kRefreshMs) return;
    m_lastRefresh = now;
    const PreviewView view = GetCurrentView();
    if (view == PREVIEW_VIEW_NONE) return;
    if (view == PREVIEW_VIEW_IMAGE) {
        m_imageView->viewport()->update();
        return;
    }
    CFilePreViewEdit* edit = view == PREVIEW_VIEW_TEXT ? static_cast<CFilePreViewEdit*>(m_textView)
                                                       : static_cast<CFilePreViewEdit*>(m_hexView);
    edit->ShowPage(m_position.pos);
    if (view == PREVIEW_VIEW_TEXT) {
        QTextCursor cursor = m_textView->textCursor();
        cursor.setPosition(0);
        m_textView->setTextCursor(cursor);
        m_textView->ensureCursorVisible();
    }
    m_linesPerPage = edit->GetLinesPerPage();
    m_position.SetPage(m_linesPerPage);
    m_strip->SetScrollState(m_position);
    // Nothing to scroll: the bar and its arrows are off.
    m_strip->EnableArrows(m_position.page < m_position.max - m_position.min);
    m_strip->GetScrollBar()->show();
}

void CFilePreViewDlg::OnVScroll(int request) {
    if (m_position.page >= m_position.max - m_position.min) return;
    m_position.SetPos(m_position.Target(request, m_strip->GetTrackPos(), m_position.page));
    m_strip->SetScrollState(m_position);
    // A step that reaches an end is always shown.
    if (m_position.pos + m_position.page >= m_position.max || m_position.pos == m_position.min) RefreshPage(true);
    RefreshPage(false);
}

void CFilePreViewDlg::OnPrevFile() { StepFile(0); }

void CFilePreViewDlg::OnNextFile() { StepFile(1); }

void CFilePreViewDlg::StepFile(int direction) {
    // The extraction dispatches events while it waits: a second press, or a
    // click that was queued, must not start another step meanwhile.
    if (m_stepping || !m_host) return;
    m_stepping = true;
    m_prev->setEnabled(false);
    m_next->setEnabled(false);
    m_host->PreviewFile(direction);
    if (direction == 0 && m_host->HasNextFile()) m_next->show();
    if (direction == 1 && m_host->HasPreviousFile()) m_prev->show();
    m_path = m_host->GetPreviewPath();
    LoadFile();
    RefreshPage(false);
    ShowNoticeByImage();
    if (direction == 0 && !m_host->HasPreviousFile()) m_prev->hide();
    if (direction == 1 && !m_host->HasNextFile()) m_next->hide();
    ShowFileName();
    update();
    m_prev->setEnabled(true);
    m_next->setEnabled(true);
    m_stepping = false;
}

void CFilePreViewDlg::ShowNoticeByImage() {
    const QString caution = m_host ? m_host->GetCaution() : QString();
    const QString text = caution.isEmpty() ? kNotice : caution;
    m_notice->setText(text);
    // The whole notice on its one line: our Arial is wider than the one it
    // was sized for, so it steps down until the sentence fits.
    QFont notice = m_noticeFont;
    while (notice.pixelSize() > 10 && QFontMetrics(notice).horizontalAdvance(text) > m_notice->width())
        notice.setPixelSize(notice.pixelSize() - 1);
    m_notice->setFont(notice);
    m_notice->setVisible(!caution.isEmpty() || !m_imageView->HasImage());
}

void CFilePreViewDlg::ShowFileName() {
    const CNode* node = m_host ? m_host->GetCurrentNode() : nullptr;
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    const char* name = profile ? profile->GetName() : nullptr;
    m_fileName->setText(name ? QString::fromUtf8(name) : QString());
}

void CFilePreViewDlg::OnCtlColor() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);
    QPalette notice = m_notice->palette();
    notice.setColor(QPalette::WindowText, kNoticeText);
    m_notice->setPalette(notice);
    m_notice->setAutoFillBackground(false);
    m_fileName->setAutoFillBackground(false);
}

void CFilePreViewDlg::paintEvent(QPaintEvent*) { OnPaint(); }

void CFilePreViewDlg::OnPaint() {
    QPainter painter(this);
    painter.setPen(kFrameLines);
    const int L = 0, T = 0, R = width(), B = height();
    // Lines end before their last point, as the frame was always drawn.
    painter.drawLine(R - 40, T + 29, R - 40, B - 41);
    painter.drawLine(L + 40, B - 40, R - 41, B - 40);
    painter.drawLine(L + 39, T + 29, L + 39, B - 41);
    painter.drawLine(L + 39, T + 29, R - 41, T + 29);
    painter.drawLine(L, T, R - 1, T);
}

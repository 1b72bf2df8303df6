#include "tools/previewsystem/filepreviewedit.h"

#include <QFile>
#include <QtMath>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QWheelEvent>

#include <algorithm>

#include "device/database.h"
#include "tools/api/previewbytesource.h"
#include "tools/previewsystem/previewpath.h"
#include "tools/previewsystem/vscrollwnd.h"

namespace {

const QColor kHexLines(191, 191, 191);

// One "\n" per line, no empty line after the last.
QString WithPlainLineEnds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

// Windows-1252 for 0x80-0x9F; the five bytes it leaves undefined keep their
// own code points, as Windows maps them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

CFilePreViewEdit::CFilePreViewEdit(std::unique_ptr<CPreviewText> core, QWidget* parent)
    : QPlainTextEdit(parent), m_core(std::move(core)) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    // The dialog's strip scrolls the lines; this view scrolls only sideways.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setContextMenuPolicy(Qt::NoContextMenu);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A narrow margin keeps the offset column left of the hex view's first line.
    document()->setDocumentMargin(kDocumentMargin);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    setPalette(palette);
}

CFilePreViewEdit::~CFilePreViewEdit() { Reset(); }

bool CFilePreViewEdit::SetFile(const QString& path) {
    const QString resolved = ResolvePreviewPath(path);
    std::unique_ptr<IPreviewByteSource> source;
    if (resolved.startsWith(QStringLiteral(":/"))) {
        QFile file(resolved);
        if (file.open(QIODevice::ReadOnly) && static_cast<uint64_t>(file.size()) <= CPreviewText::kMaxFileSize) {
            const QByteArray bytes = file.readAll();
            source = std::make_unique<CPreviewMemorySource>(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                            static_cast<size_t>(bytes.size()));
        }
    } else if (!resolved.isEmpty()) {
        source = std::make_unique<CPreviewFileSource>(QFile::encodeName(resolved).toStdString());
    }
    if (!m_core->SetFile(std::move(source))) return false;
    // A view that had no lines kept one line a page: count them again for
    // this file.
    CalcLinesPerPage();
    return true;
}

QString CFilePreViewEdit::ToDisplayText(const std::string& page) const {
    return WithPlainLineEnds(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
}

void CFilePreViewEdit::ShowPage(int64_t first) {
    setPlainText(m_core->GetLineCount() ? ToDisplayText(m_core->GetPageText(first)) : QString());
    verticalScrollBar()->setValue(0);
}

void CFilePreViewEdit::Reset() { m_core->Reset(); }

int CFilePreViewEdit::LineHeight() const {
    // The layout gives each line the font's fractional line spacing rounded
    // up, a pixel more than the rounded metrics may say.
    return qCeil(QFontMetricsF(font()).lineSpacing());
}

void CFilePreViewEdit::CalcLinesPerPage() {
    // Lines start below the top margin and must end inside the view.
    const int margin = qCeil(document()->documentMargin());
    m_core->CalcLinesPerPage(viewport()->height() - margin, LineHeight());
}

void CFilePreViewEdit::keyPressEvent(QKeyEvent* event) {
    // Keys neither type nor move anything; Esc is the dialog's.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
}

void CFilePreViewEdit::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (m_notifyWnd && delta != 0) {
        // One line a wheel event, however far the wheel turned.
        m_notifyWnd->PostVScroll(delta > 0 ? SB_LINEUP : SB_LINEDOWN);
        event->accept();
        return;
    }
    QPlainTextEdit::wheelEvent(event);
}

void CFilePreViewEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QPlainTextEdit::mousePressEvent(event);
}

void CFilePreViewEdit::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (CDataBase::GetInstance()->m_previewHexMode != 1) return;
    QPainter painter(viewport());
    painter.setPen(kHexLines);
    const QRect client = viewport()->rect();
    // Under the header line, wherever this font puts its bottom.
    const int headerBottom = qCeil(document()->documentMargin()) + LineHeight() - 1;
    painter.drawLine(client.left(), headerBottom, client.right(), headerBottom);
    painter.drawLine(kOffsetLineX, client.top(), kOffsetLineX, client.bottom());
    painter.drawLine(kAsciiLineX, client.top(), kAsciiLineX, client.bottom());
}

void CFilePreViewEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    CalcLinesPerPage();
}

CHexFilePreViewEdit::CHexFilePreViewEdit(QWidget* parent)
    : CFilePreViewEdit(std::make_unique<CHexPreviewText>(), parent) {
    setTabStopDistance(kTabStopPixels);
}

QString CHexFilePreViewEdit::ToDisplayText(const std::string& page) const {
    // The ASCII column shows one character a byte, in the ANSI code page.
    QString text(static_cast<qsizetype>(page.size()), Qt::Uninitialized);
    for (size_t i = 0; i < page.size(); ++i) {
        const auto byte = static_cast<uint8_t>(page[i]);
        text[static_cast<qsizetype>(i)] = QChar(byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte);
    }
    return WithPlainLineEnds(text);
}

void CHexFilePreViewEdit::focusInEvent(QFocusEvent* event) {
    CFilePreViewEdit::focusInEvent(event);
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
}

CTextFilePreViewEdit::CTextFilePreViewEdit(QWidget* parent)
    : CFilePreViewEdit(std::make_unique<CTextPreviewText>(), parent) {}

#include "tools/previewsystem/imagewindow.h"

#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

#include "tools/previewsystem/previewpath.h"
#include "tools/uiapi/imagefilereader.h"

const QString CImageWindow::kMessage = QStringLiteral("Warning! Not supported image format!");

namespace {

const QColor kFrame(128, 128, 128);

}  // namespace

ImagePlacement ComputeImagePlacement(int w, int h, int cw, int ch, int offsetX, int offsetY) {
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return {};
    if (w <= cw && h <= ch) {
        // Fits: drawn at its own size, centred where it is smaller.
        const int dw = std::clamp(w - offsetX, 0, cw);
        const int dh = std::clamp(h - offsetY, 0, ch);
        const int x = dw < cw ? (cw - dw) / 2 : 0;
        const int y = dh < ch ? (ch - dh) / 2 : 0;
        return {QRect(offsetX, offsetY, dw, dh), QRect(x, y, dw, dh)};
    }
    // Scaled down to fit, one pixel inside the frame. Single precision, as
    // the sizes have always been worked out: in double, 2000 x 1000 in
    // 700 x 500 would come out one row short.
    const float fx = static_cast<float>(w) / static_cast<float>(cw);
    const float fy = static_cast<float>(h) / static_cast<float>(ch);
    QRect target;
    if (fx > fy) {
        const int scaledHeight = static_cast<int>(static_cast<float>(ch) * fy / fx);
        const int y = (ch - scaledHeight) / 2 + 1;
        target = QRect(1, y, std::max(cw - 2, 1), std::max(scaledHeight - 2, 1));
    } else {
        const int scaledWidth = static_cast<int>(static_cast<float>(cw) * fx / fy);
        const int x = (cw - scaledWidth) / 2 + 1;
        target = QRect(x, 1, std::max(scaledWidth - 2, 1), std::max(ch - 2, 1));
    }
    return {QRect(0, 0, w, h), target};
}

CImageWindow::CImageWindow(QWidget* parent) : CScrollWnd(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The paint covers the whole client: nothing to erase first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

CImageWindow::~CImageWindow() = default;

void CImageWindow::Clear() {
    m_picture = QImage();
    m_pictureRect = QRect();
}

void CImageWindow::LoadImage(const QString& path, DecodedPicture* drawn) {
    Clear();
    viewport()->update();
    const QImage image = ReadImageFile(ResolvePreviewPath(path), PreviewImageFormats(), kAllocationLimitMb, {}, drawn);
    if (image.isNull() || image.width() == 0 || image.height() == 0) return;
    m_picture = image.convertToFormat(QImage::Format_ARGB32);
    if (m_picture.isNull()) return;  // no memory for the copy
    const int w = m_picture.width();
    const int h = m_picture.height();
    m_pictureRect = QRect(0, 0, w, h);
    m_offsetX = 0;
    m_offsetY = 0;
    SetContentSize(w, h);
    SetHorzRange(w);
    SetHorzPage(viewport()->width());
    SetVertRange(h);
    SetVertPage(viewport()->height());
}

void CImageWindow::SetScrollX(int offset) {
    m_offsetX = offset;
    viewport()->update();
}

void CImageWindow::SetScrollY(int offset) {
    m_offsetY = offset;
    viewport()->update();
}

void CImageWindow::paintEvent(QPaintEvent*) { OnPaint(); }

void CImageWindow::OnPaint() {
    QPainter painter(viewport());
    const QRect client = viewport()->rect();
    if (client.width() <= 0 || client.height() <= 0) return;
    painter.fillRect(client, Qt::white);
    if (m_picture.isNull() || m_pictureRect.isEmpty()) {
        painter.setPen(Qt::black);
        painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, kMessage);
    } else {
        const ImagePlacement placement = ComputeImagePlacement(m_picture.width(), m_picture.height(), client.width(),
                                                               client.height(), m_offsetX, m_offsetY);
        if (!placement.target.isEmpty()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(placement.target, m_picture, placement.source);
        }
    }
    painter.setPen(kFrame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(client.adjusted(0, 0, -1, -1));
}

void CImageWindow::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    OnSize();
}

void CImageWindow::OnSize() {
    if (!m_pictureRect.isEmpty()) {
        const int w = m_pictureRect.width();
        const int h = m_pictureRect.height();
        const QSize client = viewport()->size();
        SetContentSize(w, h);
        SetVertRange(h);
        SetHorzRange(w);
        SetVertPage(client.height());
        SetHorzPage(client.width());
        // An offset that would show past the picture's end is pulled back;
        // the bars keep it within their range, never below 0.
        if (m_offsetY > 0 && m_offsetY + client.height() > h) m_offsetY = h - client.height();
        if (m_offsetX > 0 && m_offsetX + client.width() > w) m_offsetX = w - client.width();
        m_vert.SetPos(m_offsetY);
        m_horz.SetPos(m_offsetX);
        ApplyScrollState(verticalScrollBar(), m_vert);
        ApplyScrollState(horizontalScrollBar(), m_horz);
        m_offsetY = m_vert.pos;
        m_offsetX = m_horz.pos;
    }
    // Pictures are always fitted: no bars after a resize.
    SetContentSize(-1, -1);
    CScrollWnd::OnSize();
}

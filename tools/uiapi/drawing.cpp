#include "tools/uiapi/drawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>

bool DrawGradient(QPainter& painter, const QRect& rect, GradientMode mode, const QColor& from, const QColor& to) {
    if (!painter.isActive()) return false;
    if (rect.isEmpty()) return true;
    if (from == to) {
        painter.fillRect(rect, from);
        return true;
    }
    // Pixel centres: the first column is exactly `from`, the last one step
    // short of `to`, as a gradient over whole pixels runs.
    const QPointF start(rect.left() + 0.5, rect.top() + 0.5);
    const QPointF end = mode == GRADIENT_FILL_RECT_H ? QPointF(rect.left() + rect.width() + 0.5, start.y())
                                                     : QPointF(start.x(), rect.top() + rect.height() + 0.5);
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(rect, gradient);
    return true;
}

void DrawBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y) {
    if (bitmap.isNull()) return;
    painter.drawPixmap(x, y, bitmap);
}

void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, const QColor& transparent) {
    if (bitmap.isNull()) return;
    DrawTransparentBitmap(painter, bitmap.toImage(), x, y, transparent);
}

void DrawTransparentBitmap(QPainter& painter, const QImage& bitmap, int x, int y, const QColor& transparent) {
    if (bitmap.isNull()) return;
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparent.rgb() & 0x00FFFFFFu;
    for (int row = 0; row < image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) {
            if ((line[col] & 0x00FFFFFFu) == key) line[col] = 0;
        }
    }
    painter.drawImage(x, y, image);
}

void SetProgressBarColours(QProgressBar* bar, const QColor& chunk, const QColor& background) {
    if (!bar) return;
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; } "
                                      "QProgressBar::chunk { background: %2; }")
                           .arg(background.name(), chunk.name()));
}

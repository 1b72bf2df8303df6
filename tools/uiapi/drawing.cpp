#include "tools/uiapi/drawing.h"

#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPair>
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

std::vector<QPixmap> SplitStrip(const QPixmap& strip, int side) {
    std::vector<QPixmap> glyphs;
    for (int x = 0; side > 0 && x + side <= strip.width(); x += side) glyphs.push_back(strip.copy(x, 0, side, side));
    return glyphs;
}

void DrawBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y) {
    if (bitmap.isNull()) return;
    painter.drawPixmap(x, y, bitmap);
}

namespace {

QImage KeyedOut(const QImage& bitmap, QRgb key) {
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) {
            if ((line[col] & 0x00FFFFFFu) == key) line[col] = 0;
        }
    }
    return image;
}

// The same few bitmaps (check boxes, deleted marks, tree buttons) are drawn
// on every row of every repaint: each is keyed out once per colour. Pixmaps
// and images keep their cache key while their pixels stay the same.
template <typename ToImage>
const QImage& KeyedOutCached(qint64 cacheKey, const QColor& transparent, ToImage toImage) {
    constexpr int kMaxEntries = 64;
    thread_local QHash<QPair<qint64, QRgb>, QImage> cache;
    const QRgb key = transparent.rgb() & 0x00FFFFFFu;
    const QPair<qint64, QRgb> id(cacheKey, key);
    auto it = cache.constFind(id);
    if (it != cache.constEnd()) return *it;
    if (cache.size() >= kMaxEntries) cache.clear();
    return *cache.insert(id, KeyedOut(toImage(), key));
}

}  // namespace

void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, const QColor& transparent) {
    if (bitmap.isNull()) return;
    painter.drawImage(x, y, KeyedOutCached(bitmap.cacheKey(), transparent, [&] { return bitmap.toImage(); }));
}

void DrawTransparentBitmap(QPainter& painter, const QImage& bitmap, int x, int y, const QColor& transparent) {
    if (bitmap.isNull()) return;
    painter.drawImage(x, y, KeyedOutCached(bitmap.cacheKey(), transparent, [&] { return bitmap; }));
}

void SetProgressBarColours(QProgressBar* bar, const QColor& chunk, const QColor& background) {
    if (!bar) return;
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; } "
                                      "QProgressBar::chunk { background: %2; }")
                           .arg(background.name(), chunk.name()));
}

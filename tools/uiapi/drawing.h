// The drawing helpers every control shares: a two-colour gradient, a strip
// of glyphs cut up, a bitmap copied unscaled, and a bitmap drawn with one
// colour left out.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>

#include <vector>

class QPainter;
class QProgressBar;

enum GradientMode {
    GRADIENT_FILL_RECT_H = 0,  // from the left edge to the right
    GRADIENT_FILL_RECT_V = 1,  // from the top edge to the bottom
};

// Fills rect from `from` at its first column (or row) towards `to` at its
// last; equal colours fill solid. False when the painter is not active.
// A rectangle given as (left, top, right, bottom) with the right and bottom
// edges outside it is QRect(left, top, right - left, bottom - top).
bool DrawGradient(QPainter& painter, const QRect& rect, GradientMode mode, const QColor& from, const QColor& to);

// A strip of side-by-side square glyphs cut into its glyphs, left to right.
std::vector<QPixmap> SplitStrip(const QPixmap& strip, int side);

// The whole bitmap, unscaled, with its top left at (x, y).
void DrawBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y);

// The bitmap at (x, y) with every pixel of the transparent colour (compared
// by red, green and blue) left out, so what lies below shows there.
void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, const QColor& transparent);
void DrawTransparentBitmap(QPainter& painter, const QImage& bitmap, int x, int y, const QColor& transparent);

// A flat progress bar in the given colours, without border or text: the
// panes draw their own line under it.
void SetProgressBarColours(QProgressBar* bar, const QColor& chunk, const QColor& background);

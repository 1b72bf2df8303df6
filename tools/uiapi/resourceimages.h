// The program's pictures, compiled in from res/: bitmaps and icons by their
// resource number, the "res" files by name. What exists, and at what size, is
// the art catalog (artcatalog.h).
//
// Images may be loaded on any thread; QPixmap and QIcon only on the GUI
// thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

class CResourceImages {
public:
    // A bitmap by resource number; null for 0 or a number that has none.
    [[nodiscard]] static QImage Image(int id);
    [[nodiscard]] static QPixmap Bitmap(int id);
    // An icon by resource number, with its 16 and 32 pixel pictures; null
    // when the number has none.
    [[nodiscard]] static QIcon Icon(int id);
    // One of the icon registry's own icons ("file", "folder", "picture" ...).
    [[nodiscard]] static QIcon FallbackIcon(const QString& name);
    // A "res" picture. "picture.png", "res\picture.png" and
    // "res//failure_error.bmp" name files the same way the windows do.
    [[nodiscard]] static QImage ResImage(const QString& name);
    [[nodiscard]] static QPixmap ResPixmap(const QString& name);
    // Resource paths (":/res/...") for code that opens a picture by path;
    // empty when there is no such picture.
    [[nodiscard]] static QString ResPath(const QString& name);
    [[nodiscard]] static QString BitmapPath(int id);
};

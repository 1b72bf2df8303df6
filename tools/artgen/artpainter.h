// Draws the program's pictures. Each catalog entry is drawn with QPainter in
// flat shapes at the size the catalog gives; words are set in Liberation
// Sans, the metric twin of the Arial the windows use.
#pragma once

#include <QImage>
#include <QString>

#include "tools/uiapi/artcatalog.h"

// The picture of one entry; size picks an icon's size and is ignored
// otherwise. Colour-keyed entries come back with the key colour at alpha 0
// wherever they are transparent and nowhere else.
[[nodiscard]] QImage DrawArt(const ArtEntry& entry, int size = 0);

// Writes every picture of the catalog and the resource list "art.qrc" below
// `folder`; false, with `error` set, when a file cannot be written.
bool WriteAllArt(const QString& folder, QString* error);

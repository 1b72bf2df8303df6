// The art generator: draws every picture of the catalog into a folder (the
// repository's res/ by default) with the resource list art.qrc, or, with
// --sheet, one contact sheet of them all for looking them over.
//
//   artgen [--out FOLDER] [--sheet FILE.png [--zoom N] [--largest PIXELS]]
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

#include "tools/artgen/artpainter.h"
#include "tools/uiapi/artcatalog.h"

#ifndef RESCUE_RES_DIR
#define RESCUE_RES_DIR "res"
#endif

namespace {

// Every entry on a grey and white checker, so transparency shows, with its
// number or name under it.
bool WriteSheet(const QString& path, int zoom, int largest) {
    struct Cell {
        QImage image;
        QString label;
    };
    std::vector<Cell> cells;
    for (const ArtEntry& e : ArtCatalog()) {
        const bool icon = e.kind == ArtKind::Icon || e.kind == ArtKind::Fallback;
        for (int size : kIconSizes) {
            QString label = e.id ? QString::number(e.id) : QString::fromUtf8(e.name);
            if (icon) label += QString(" @%1").arg(size);
            QImage image = DrawArt(e, size);
            if (image.width() > largest || image.height() > largest) break;
            if (zoom > 1) image = image.scaled(image.size() * zoom);
            cells.push_back({image, label});
            if (!icon) break;
        }
    }
    const int width = 1400;
    const int gap = 12;
    int x = gap;
    int y = gap;
    int rowHeight = 0;
    std::vector<QPoint> places;
    for (const Cell& c : cells) {
        const int w = std::max(c.image.width(), 60);
        if (x + w + gap > width) {
            x = gap;
            y += rowHeight + 22 + gap;
            rowHeight = 0;
        }
        places.emplace_back(x, y);
        x += w + gap;
        rowHeight = std::max(rowHeight, c.image.height());
    }
    QImage sheet(width, y + rowHeight + 22 + gap, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    p.setFont(font);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        const QRect r(places[i], c.image.size());
        for (int cy = 0; cy < r.height(); cy += 6) {
            for (int cx = 0; cx < r.width(); cx += 6) {
                const bool dark = ((cx / 6) + (cy / 6)) % 2;
                p.fillRect(QRect(r.x() + cx, r.y() + cy, 6, 6).intersected(r),
                           dark ? QColor(225, 225, 225) : QColor(250, 250, 250));
            }
        }
        p.drawImage(r.topLeft(), c.image);
        p.setPen(Qt::black);
        p.drawText(QRect(r.x(), r.bottom() + 3, std::max(r.width(), 60) + gap, 16), Qt::AlignLeft, c.label);
    }
    p.end();
    return sheet.save(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption out("out", "Folder to write the pictures and art.qrc into.", "folder", RESCUE_RES_DIR);
    QCommandLineOption sheet("sheet", "Write one contact sheet of every picture instead.", "file");
    QCommandLineOption zoom("zoom", "Magnify the pictures on the sheet.", "factor", "1");
    QCommandLineOption largest("largest", "Leave pictures larger than this off the sheet.", "pixels", "100000");
    parser.addOption(out);
    parser.addOption(sheet);
    parser.addOption(zoom);
    parser.addOption(largest);
    parser.process(app);

    if (parser.isSet(sheet)) {
        if (!WriteSheet(parser.value(sheet), parser.value(zoom).toInt(), parser.value(largest).toInt())) {
            std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(parser.value(sheet)));
            return 1;
        }
        return 0;
    }
    QString error;
    if (!WriteAllArt(parser.value(out), &error)) {
        std::fprintf(stderr, "artgen: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// A camera-sized photo for the windows' benchmarks: 4000 x 3000 pixels,
// JPEG quality 90, with a photograph's amount of detail (about 3.6 MB).
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

inline const QByteArray& CameraJpeg() {
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 4000, 3000);
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(1, QColor(220, 170, 90));
        painter.fillRect(image.rect(), sky);
        // Detail a JPEG has to spend bytes on.
        QRandomGenerator random(7);
        for (int i = 0; i < 40000; ++i) {
            painter.setPen(QColor::fromRgb(random.generate() | 0xFF000000u));
            const int x = int(random.bounded(4000)), y = int(random.bounded(3000));
            painter.drawLine(x, y, x + int(random.bounded(60)) - 30, y + int(random.bounded(60)) - 30);
        }
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return jpeg;
    }();
    return bytes;
}

#include "tools/artgen/artpainter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace {

// One palette for every picture.
const QColor kBlue(46, 105, 175);
const QColor kBlueLight(63, 134, 214);
const QColor kBluePale(238, 243, 251);
const QColor kBlueEdge(197, 213, 238);
const QColor kInk(31, 42, 55);
const QColor kGrey(122, 133, 153);
const QColor kGreyLight(213, 218, 227);
const QColor kGreyPale(240, 242, 245);
const QColor kSteel(138, 148, 166);
const QColor kSteelDark(91, 101, 119);
const QColor kGreen(46, 164, 79);
const QColor kGreenLight(70, 190, 105);
const QColor kOrange(240, 160, 32);
const QColor kOrangeLight(247, 186, 74);
const QColor kRed(217, 54, 62);
const QColor kRedLight(235, 88, 95);
const QColor kPictureGreen(59, 158, 91);
const QColor kPurple(142, 78, 198);
const QColor kAmber(200, 132, 43);
const QColor kAmberDark(169, 108, 31);
const QColor kMailRed(208, 83, 44);
const QColor kFolder(242, 182, 50);
const QColor kFolderDark(217, 154, 30);
const QColor kSun(242, 182, 50);
const QColor kWhite(255, 255, 255);

QFont UiFont(qreal pixels, bool bold) {
    QFont font("Liberation Sans");
    font.setPixelSize(qMax(1, qRound(pixels)));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The largest font up to `pixels` whose text fits the width.
QFont FittingFont(const QString& text, qreal pixels, bool bold, qreal width) {
    QFont font = UiFont(pixels, bold);
    while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > width) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    return font;
}

QImage Blank(int w, int h, const QColor& fill = Qt::transparent) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

void Smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
}

// Motifs are drawn in a 32 x 32 box mapped onto the target rectangle.
class Box {
public:
    Box(QPainter& p, const QRectF& r) : m_p(p) {
        m_p.save();
        m_p.translate(r.topLeft());
        m_p.scale(r.width() / 32.0, r.height() / 32.0);
    }
    ~Box() { m_p.restore(); }

private:
    QPainter& m_p;
};

QPen Line(const QColor& c, qreal w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Edges lie on odd units with pens of 2, so lines stay sharp at 16 and 32 pixels.
void PagePath(QPainterPath& path) {
    path.moveTo(7, 3);
    path.lineTo(19, 3);
    path.lineTo(25, 9);
    path.lineTo(25, 29);
    path.lineTo(7, 29);
    path.closeSubpath();
}

void DrawPage(QPainter& p, const QRectF& r, const QColor& edge = QColor(122, 133, 153)) {
    Box box(p, r);
    QPainterPath page;
    PagePath(page);
    p.setPen(Line(edge, 2));
    p.setBrush(kWhite);
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(19, 3);
    fold.lineTo(19, 9);
    fold.lineTo(25, 9);
    fold.closeSubpath();
    p.setBrush(kGreyLight);
    p.drawPath(fold);
}

void DrawDocumentLines(QPainter& p, const QRectF& r, const QColor& c) {
    Box box(p, r);
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::FlatCap));
    for (int y : {13, 17, 21, 25}) p.drawLine(QPointF(11, y), QPointF(y == 25 ? 17 : 21, y));
}

void DrawPictureMotif(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Line(kPictureGreen, 2));
    p.setBrush(QColor(232, 245, 236));
    p.drawRoundedRect(QRectF(3, 6, 26, 21), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(kSun);
    p.drawEllipse(QPointF(10.5, 12.5), 3, 3);
    QPainterPath hills;
    hills.moveTo(4, 26);
    hills.lineTo(12, 16);
    hills.lineTo(18, 22);
    hills.lineTo(22, 18);
    hills.lineTo(28, 26);
    hills.closeSubpath();
    p.setBrush(kPictureGreen);
    p.drawPath(hills);
}

void DrawMediaMotif(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Qt::NoPen);
    p.setBrush(kPurple);
    p.drawRoundedRect(QRectF(3, 6, 26, 20), 4, 4);
    QPainterPath play;
    play.moveTo(13, 11);
    play.lineTo(21, 16);
    play.lineTo(13, 21);
    play.closeSubpath();
    p.setBrush(kWhite);
    p.drawPath(play);
}

void DrawArchiveMotif(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawRoundedRect(QRectF(5, 9, 22, 20), 2, 2);
    p.setBrush(kAmberDark);
    p.drawRoundedRect(QRectF(3, 4, 26, 7), 2, 2);
    p.setBrush(QColor(250, 228, 186));
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(i % 2 ? 16 : 14, 11 + i * 4, 2, 3));
    p.drawRoundedRect(QRectF(13, 26, 6, 3), 1, 1);
}

void DrawMailMotif(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Line(kMailRed, 2));
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(3, 8, 26, 17), 2, 2);
    p.setBrush(Qt::NoBrush);
    QPainterPath flap;
    flap.moveTo(4, 9);
    flap.lineTo(16, 18);
    flap.lineTo(28, 9);
    p.drawPath(flap);
}

void DrawOtherMotif(QPainter& p, const QRectF& r) {
    {
        Box box(p, r);
        p.setPen(Line(kGrey, 1.5));
        p.setBrush(kGreyPale);
        p.drawRoundedRect(QRectF(4, 6, 17, 22), 1.5, 1.5);
    }
    DrawPage(p, QRectF(r.x() + r.width() * 4 / 32, r.y(), r.width(), r.height()));
    Box box(p, QRectF(r.x() + r.width() * 4 / 32, r.y(), r.width(), r.height()));
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
    for (int x : {11, 16, 21}) p.drawEllipse(QPointF(x, 19), 1.6, 1.6);
}

void DrawDiskMotif(QPainter& p, const QRectF& r, const QColor& body = QColor(138, 148, 166)) {
    Box box(p, r);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2, 9, 28, 15), 3, 3);
    p.setBrush(body.darker(140));
    p.drawRoundedRect(QRectF(2, 18, 28, 6), 2, 2);
    p.setBrush(kGreenLight);
    p.drawEllipse(QPointF(25, 21), 1.6, 1.6);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRect(QRectF(5, 12, 14, 2));
}

void DrawFolderMotif(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Qt::NoPen);
    p.setBrush(kFolderDark);
    QPainterPath back;
    back.moveTo(3, 7);
    back.lineTo(12, 7);
    back.lineTo(15, 10);
    back.lineTo(29, 10);
    back.lineTo(29, 26);
    back.lineTo(3, 26);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(kFolder);
    p.drawRoundedRect(QRectF(3, 12, 26, 15), 1.5, 1.5);
}

void DrawRecycleBinMotif(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Qt::NoPen);
    p.setBrush(kSteelDark);
    p.drawRoundedRect(QRectF(5, 6, 22, 4), 1.5, 1.5);
    p.drawRoundedRect(QRectF(13, 3, 6, 4), 1, 1);
    QPainterPath bin;
    bin.moveTo(7, 11);
    bin.lineTo(25, 11);
    bin.lineTo(23, 29);
    bin.lineTo(9, 29);
    bin.closeSubpath();
    p.setBrush(kSteel);
    p.drawPath(bin);
    p.setPen(Line(QColor(230, 233, 239), 1.5));
    for (int x : {12, 16, 20}) p.drawLine(QPointF(x, 14), QPointF(x, 26));
}

void DrawMagnifier(QPainter& p, const QRectF& r, const QColor& c) {
    Box box(p, r);
    p.setPen(Line(c, 3));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(13, 13), 8, 8);
    p.setPen(Line(c, 4.5));
    p.drawLine(QPointF(19, 19), QPointF(27, 27));
}

void DrawBadge(QPainter& p, const QRectF& r, const QColor& c, const std::function<void()>& glyph) {
    Box box(p, r);
    p.setPen(QPen(kWhite, 2));
    p.setBrush(c);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    glyph();
}

void DrawAppIcon(QPainter& p, const QRectF& r) {
    Box box(p, r);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.setPen(Line(kWhite, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(14, 14), 8.5, 8.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(14, 14), 2.5, 2.5);
    p.setPen(QPen(kBlue, 1.5));
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(23.5, 23.5), 6.5, 6.5);
    p.setPen(Line(kWhite, 2.2));
    p.drawLine(QPointF(23.5, 20), QPointF(23.5, 27));
    p.drawLine(QPointF(20, 23.5), QPointF(27, 23.5));
}

// A file page with its category's motif small inside it.
void DrawFallbackFile(QPainter& p, const QRectF& r, const QString& kind) {
    DrawPage(p, r);
    const QRectF inner(r.x() + r.width() * 8.5 / 32, r.y() + r.height() * 11 / 32, r.width() * 16 / 32,
                       r.height() * 16 / 32);
    if (kind == "picture") {
        DrawPictureMotif(p, inner);
    } else if (kind == "archive") {
        Box box(p, r);
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        for (int i = 0; i < 6; ++i) p.drawRect(QRectF(i % 2 ? 16 : 14, 4 + i * 4, 3, 3));
        p.drawRoundedRect(QRectF(13, 26, 7, 3), 1, 1);
    } else if (kind == "multimedia") {
        DrawMediaMotif(p, inner);
    } else if (kind == "document") {
        DrawDocumentLines(p, r, kBlue);
    } else if (kind == "email") {
        DrawMailMotif(p, inner);
    }
}

void DrawIconMotif(QPainter& p, const QRectF& r, int id) {
    switch (id) {
    case 128: DrawAppIcon(p, r); break;
    case 202: DrawOtherMotif(p, r); break;
    case 205: DrawPictureMotif(p, r); break;
    case 206: DrawMediaMotif(p, r); break;
    case 207: DrawDiskMotif(p, r); break;
    case 208:
        DrawPage(p, r, kBlue);
        DrawDocumentLines(p, r, kBlue);
        break;
    case 209: DrawArchiveMotif(p, r); break;
    case 292: DrawMailMotif(p, r); break;
    case 311: DrawRecycleBinMotif(p, r); break;
    default: break;
    }
}

// A text button: filled for the actions that go forward, outlined for the rest.
QImage TextButton(int w, int h, const QString& word, bool primary, bool hover, qreal fontPixels) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    Smooth(p);
    const QRectF frame(0.5, 0.5, w - 1, h - 1);
    const qreal radius = h / 6.0;
    if (primary) {
        p.setPen(QPen(hover ? kBlueLight : kBlue, 1));
        p.setBrush(hover ? kBlueLight : kBlue);
    } else {
        p.setPen(QPen(hover ? kBlueLight : kBlue, 1));
        p.setBrush(hover ? kBluePale : kWhite);
    }
    p.drawRoundedRect(frame, radius, radius);
    p.setFont(FittingFont(word, fontPixels, true, w - 8));
    p.setPen(primary ? kWhite : (hover ? kBlueLight : kBlue));
    p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, word);
    return image;
}

QImage RoundIconButton(int size, const QColor& fill, const std::function<void(QPainter&)>& glyph) {
    QImage image = Blank(size, size);
    QPainter p(&image);
    Smooth(p);
    Box box(p, QRectF(0, 0, size, size));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    p.setBrush(kWhite);
    glyph(p);
    return image;
}

QImage StopButton(bool hover) {
    return RoundIconButton(20, hover ? kRedLight : kRed,
                           [](QPainter& p) { p.drawRoundedRect(QRectF(11, 11, 10, 10), 1.5, 1.5); });
}

QImage PauseButton(bool hover) {
    return RoundIconButton(20, hover ? kOrangeLight : kOrange, [](QPainter& p) {
        p.drawRoundedRect(QRectF(10.5, 9.5, 4, 13), 1, 1);
        p.drawRoundedRect(QRectF(17.5, 9.5, 4, 13), 1, 1);
    });
}

QImage ContinueButton(bool hover) {
    return RoundIconButton(20, hover ? kGreenLight : kGreen, [](QPainter& p) {
        QPainterPath play;
        play.moveTo(12.5, 9);
        play.lineTo(23, 16);
        play.lineTo(12.5, 23);
        play.closeSubpath();
        p.drawPath(play);
    });
}

QImage ViewButton(int w, int h, bool thumbnails, bool hover) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    Smooth(p);
    if (hover) {
        p.setPen(QPen(kBlueEdge, 1));
        p.setBrush(kBluePale);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(hover ? kBlue : kGrey);
    if (thumbnails) {
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 3; ++col) p.drawRect(QRect(5 + col * 6, 3 + row * 6, 4, 4));
        }
    } else {
        for (int row = 0; row < 3; ++row) {
            p.drawRect(QRect(6, 4 + row * 4, 2, 2));
            p.drawRect(QRect(10, 4 + row * 4, 11, 2));
        }
    }
    return image;
}

QImage SearchButton(bool hover) {
    QImage image = Blank(18, 15);
    QPainter p(&image);
    Smooth(p);
    DrawMagnifier(p, QRectF(2.5, 1, 13, 13), hover ? kBlue : kGrey);
    return image;
}

QImage ArrowButton(bool next, bool enabled) {
    QImage image = Blank(34, 70);
    QPainter p(&image);
    Smooth(p);
    p.setPen(QPen(enabled ? kGreyLight : kGreyPale, 1));
    p.setBrush(enabled ? kGreyPale : QColor(248, 249, 251));
    p.drawRoundedRect(QRectF(0.5, 0.5, 33, 69), 6, 6);
    p.setPen(Line(enabled ? kSteelDark : kGreyLight, 3.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    if (next) {
        chevron.moveTo(13, 23);
        chevron.lineTo(22, 35);
        chevron.lineTo(13, 47);
    } else {
        chevron.moveTo(21, 23);
        chevron.lineTo(12, 35);
        chevron.lineTo(21, 47);
    }
    p.drawPath(chevron);
    return image;
}

QImage MessagePicture(int id) {
    QImage image = Blank(64, 64);
    QPainter p(&image);
    Smooth(p);
    p.setPen(Qt::NoPen);
    if (id == 298) {
        QPainterPath triangle;
        triangle.moveTo(32, 5);
        triangle.lineTo(61, 57);
        triangle.lineTo(3, 57);
        triangle.closeSubpath();
        p.setPen(QPen(kOrange, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(kOrange);
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawRoundedRect(QRectF(29, 21, 6, 22), 3, 3);
        p.drawEllipse(QPointF(32, 50), 3.5, 3.5);
        return image;
    }
    const QColor fill = id == 299 ? kRed : kBlue;
    p.setBrush(fill);
    p.drawEllipse(QRectF(3, 3, 58, 58));
    p.setBrush(kWhite);
    if (id == 299) {
        p.setPen(Line(kWhite, 7));
        p.drawLine(QPointF(21, 21), QPointF(43, 43));
        p.drawLine(QPointF(43, 21), QPointF(21, 43));
    } else if (id == 300) {
        p.drawEllipse(QPointF(32, 18), 4.5, 4.5);
        p.drawRoundedRect(QRectF(28, 27, 8, 24), 2, 2);
    } else {
        p.setPen(kWhite);
        p.setFont(UiFont(42, true));
        p.drawText(QRectF(3, 3, 58, 60), Qt::AlignCenter, "?");
    }
    return image;
}

QImage CategoryPicture(int id) {
    QImage image = Blank(64, 64);
    QPainter p(&image);
    Smooth(p);
    const QRectF motif(14, 2, 36, 36);
    QString label;
    switch (id) {
    case 238:
        label = "All Files";
        DrawFolderMotif(p, motif);
        break;
    case 239:
        label = "Document";
        DrawPage(p, motif, kBlue);
        DrawDocumentLines(p, motif, kBlue);
        break;
    case 241:
        label = "Picture";
        DrawPictureMotif(p, motif);
        break;
    case 242:
        label = "Multimedia";
        DrawMediaMotif(p, motif);
        break;
    case 243:
        label = "Archive";
        DrawArchiveMotif(p, motif);
        break;
    case 307:
        label = "Email";
        DrawMailMotif(p, motif);
        break;
    default: break;
    }
    p.setPen(kInk);
    p.setFont(FittingFont(label, 12, true, 62));
    p.drawText(QRectF(0, 42, 64, 20), Qt::AlignCenter, label);
    return image;
}

QImage Thumbnail(const QString& name) {
    QImage image = Blank(64, 64);
    QPainter p(&image);
    Smooth(p);
    const QRectF r(4, 4, 56, 56);
    if (name == "picture.png") DrawPictureMotif(p, r);
    if (name == "zip.png") DrawArchiveMotif(p, r);
    if (name == "video.png") DrawMediaMotif(p, r);
    if (name == "document.png") {
        DrawPage(p, r, kBlue);
        DrawDocumentLines(p, r, kBlue);
    }
    if (name == "email.png") DrawMailMotif(p, r);
    if (name == "other.png") DrawOtherMotif(p, r);
    return image;
}

QImage Shadow(bool below) {
    QImage image = Blank(below ? 64 : 9, below ? 9 : 64);
    QPainter p(&image);
    QLinearGradient fade(0, 0, below ? 0 : 9, below ? 9 : 0);
    fade.setColorAt(0, QColor(0, 0, 0, 70));
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), fade);
    return image;
}

QImage DevicePicture(const QString& name) {
    QImage image = Blank(54, 32);
    QPainter p(&image);
    Smooth(p);
    if (name == "Udisk.png") {
        p.setPen(Qt::NoPen);
        p.setBrush(kSteel);
        p.drawRoundedRect(QRectF(37, 11, 14, 10), 1.5, 1.5);
        p.setBrush(kWhite);
        p.drawRect(QRectF(42, 13.5, 3, 2));
        p.drawRect(QRectF(42, 16.5, 3, 2));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(4, 7, 35, 18), 4, 4);
        p.setBrush(QColor(255, 255, 255, 110));
        p.drawRoundedRect(QRectF(9, 11, 18, 3), 1.5, 1.5);
        p.setBrush(kGreenLight);
        p.drawEllipse(QPointF(33, 19.5), 1.8, 1.8);
        return image;
    }
    if (name == "lostDisk.png") {
        Box box(p, QRectF(1, 0, 52, 32));
        QPen dash(kSteel, 1.4, Qt::DashLine);
        dash.setDashPattern({2.5, 2});
        p.setPen(dash);
        p.setBrush(kGreyPale);
        p.drawRoundedRect(QRectF(1, 6, 30, 20), 3, 3);
        return image;
    }
    DrawDiskMotif(p, QRectF(1, 0, 52, 32));
    if (name == "RDisk.png") {
        DrawBadge(p, QRectF(34, 13, 19, 19), kBlue, [&p] {
            p.setPen(Line(kWhite, 2.6));
            p.drawLine(QPointF(10, 10), QPointF(22, 10));
            p.drawLine(QPointF(10, 16), QPointF(22, 16));
            p.drawLine(QPointF(10, 22), QPointF(18, 22));
        });
    } else if (name == "bdisk.png") {
        DrawBadge(p, QRectF(34, 13, 19, 19), kOrange, [&p] {
            p.setPen(Line(kWhite, 2.6));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(11, 7, 10, 12), 0, 180 * 16);
            p.drawLine(QPointF(11, 13), QPointF(11, 15));
            p.drawLine(QPointF(21, 13), QPointF(21, 15));
            p.setPen(Qt::NoPen);
            p.setBrush(kWhite);
            p.drawRoundedRect(QRectF(8.5, 14, 15, 11), 1.5, 1.5);
        });
    }
    return image;
}

QImage FailurePicture(const QString& name) {
    QImage image = Blank(400, 260, kWhite);
    QPainter p(&image);
    Smooth(p);
    p.setPen(QPen(kGreyLight, 1));
    p.setBrush(kGreyPale);
    p.drawRoundedRect(QRectF(0.5, 0.5, 399, 259), 10, 10);
    QString heading;
    QString line;
    QString line2;
    const QRectF icon(168, 36, 64, 64);
    if (name == "failure_disk.bmp") {
        // Not a failing disk: the one scanned is not where it was read.
        heading = "The scanned disk is not there";
        line = "It is gone, or another disk is in its place.";
        line2 = "Put the scanned disk back, or scan again.";
        DrawDiskMotif(p, icon);
        DrawBadge(p, QRectF(204, 66, 32, 32), kOrange, [&p] {
            p.setPen(kWhite);
            p.setFont(UiFont(22, true));
            p.drawText(QRectF(1, 1, 30, 31), Qt::AlignCenter, "?");
        });
    } else if (name == "failure_error.bmp") {
        heading = "Preview failed";
        line = "This file could not be read from the disk.";
        p.drawImage(icon.topLeft(), MessagePicture(299));
    } else if (name == "failure_encrypted.bmp") {
        heading = "This file is encrypted";
        line = "Encrypted files cannot be previewed. Recover it to open it.";
        DrawBadge(p, icon, kOrange, [&p] {
            p.setPen(Line(kWhite, 2.4));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(11, 6, 10, 12), 0, 180 * 16);
            p.drawLine(QPointF(11, 12), QPointF(11, 14));
            p.drawLine(QPointF(21, 12), QPointF(21, 14));
            p.setPen(Qt::NoPen);
            p.setBrush(kWhite);
            p.drawRoundedRect(QRectF(8.5, 13.5, 15, 11), 1.5, 1.5);
        });
    } else {
        heading = "Too large to preview";
        line = "Files over 40 MB are not previewed. Recover it to open it.";
        DrawPage(p, icon, kBlue);
        DrawDocumentLines(p, icon, kBlue);
    }
    p.setPen(kInk);
    p.setFont(FittingFont(heading, 22, true, 370));
    p.drawText(QRectF(0, 118, 400, 34), Qt::AlignCenter, heading);
    p.setPen(kSteelDark);
    p.setFont(FittingFont(line, 14, false, 370));
    p.drawText(QRectF(0, 156, 400, 24), Qt::AlignCenter, line);
    if (!line2.isEmpty()) {
        p.setFont(FittingFont(line2, 14, false, 370));
        p.drawText(QRectF(0, 178, 400, 24), Qt::AlignCenter, line2);
    }
    return image;
}

// The three page titles share one size: the largest at which the longest fits.
QImage TitlePicture(const QString& text) {
    QImage image = Blank(200, 42);
    QPainter p(&image);
    Smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(0, 8, 5, 26), 2, 2);
    p.setPen(kInk);
    p.setFont(FittingFont("Lost Partition Recovery", 20, true, 186));
    p.drawText(QRectF(12, 0, 188, 42), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

QImage LogoPicture() {
    QImage image = Blank(131, 20);
    QPainter p(&image);
    Smooth(p);
    DrawAppIcon(p, QRectF(0, 1, 18, 18));
    const QFont bold = UiFont(14, true);
    p.setPen(kBlue);
    p.setFont(bold);
    p.drawText(QRectF(22, 0, 109, 20), Qt::AlignLeft | Qt::AlignVCenter, "Drevik");
    const qreal x = 22 + QFontMetricsF(bold).horizontalAdvance("Drevik ");
    p.setPen(kSteelDark);
    p.setFont(FittingFont("Recovery", 14, false, 131 - x));
    p.drawText(QRectF(x, 0, 131 - x, 20), Qt::AlignLeft | Qt::AlignVCenter, "Recovery");
    return image;
}

QImage BannerPicture() {
    QImage image = Blank(600, 100, kWhite);
    QPainter p(&image);
    Smooth(p);
    DrawAppIcon(p, QRectF(20, 16, 68, 68));
    p.setPen(kBlue);
    p.setFont(UiFont(36, true));
    p.drawText(QRectF(108, 14, 480, 46), Qt::AlignLeft | Qt::AlignVCenter, "Drevik Data Recovery");
    p.setPen(kSteelDark);
    const QString line = "Find lost files and partitions. Your disk is only ever read.";
    p.setFont(FittingFont(line, 16, false, 480));
    p.drawText(QRectF(110, 60, 480, 24), Qt::AlignLeft | Qt::AlignVCenter, line);
    return image;
}

QImage TypeStripPicture() {
    QImage image = Blank(480, 80, kWhite);
    QPainter p(&image);
    Smooth(p);
    const std::function<void(const QRectF&)> motifs[] = {
        [&p](const QRectF& r) { DrawPictureMotif(p, r); },
        [&p](const QRectF& r) { DrawMediaMotif(p, r); },
        [&p](const QRectF& r) {
            DrawPage(p, r, kBlue);
            DrawDocumentLines(p, r, kBlue);
        },
        [&p](const QRectF& r) { DrawArchiveMotif(p, r); },
        [&p](const QRectF& r) { DrawMailMotif(p, r); },
        [&p](const QRectF& r) { DrawFolderMotif(p, r); },
    };
    const int count = 6;
    const qreal cell = 480.0 / count;
    for (int i = 0; i < count; ++i) {
        const QRectF r(i * cell + (cell - 56) / 2, 12, 56, 56);
        motifs[i](r);
    }
    return image;
}

struct ModeButton {
    int normal;
    QString name;
    QString description;
};

const ModeButton kModes[] = {
    {168, "Lost Partition\nRecovery", "Search a whole disk for deleted or lost partitions"},
    {170, "Lost File\nRecovery", "Find deleted files on a partition or in free space"},
    {174, "Scan Result\nList", "Open a scan you saved earlier and go on from there"},
};

void DrawModeMotif(QPainter& p, const QRectF& r, int normal) {
    if (normal == 168) {
        {
            Box box(p, r);
            p.setPen(Qt::NoPen);
            p.setBrush(kSteel);
            p.drawEllipse(QPointF(14, 14), 12, 12);
            p.setBrush(kBlue);
            p.drawPie(QRectF(2, 2, 24, 24), 30 * 16, 110 * 16);
            p.setBrush(kWhite);
            p.drawEllipse(QPointF(14, 14), 3, 3);
        }
        DrawMagnifier(p, QRectF(r.x() + r.width() * 0.42, r.y() + r.height() * 0.42, r.width() * 0.58,
                                r.height() * 0.58),
                      kInk);
    } else if (normal == 170) {
        DrawPage(p, QRectF(r.x() - r.width() * 0.1, r.y(), r.width(), r.height()), kBlue);
        DrawDocumentLines(p, QRectF(r.x() - r.width() * 0.1, r.y(), r.width(), r.height()), kBlue);
        DrawMagnifier(p, QRectF(r.x() + r.width() * 0.42, r.y() + r.height() * 0.42, r.width() * 0.58,
                                r.height() * 0.58),
                      kInk);
    } else {
        Box box(p, r);
        p.setPen(Line(kBlue, 1.5));
        p.setBrush(kWhite);
        p.drawRoundedRect(QRectF(5, 4, 20, 26), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(10, 2, 10, 5), 1.5, 1.5);
        for (int y : {12, 18, 24}) {
            p.drawEllipse(QPointF(10, y), 1.5, 1.5);
            p.drawRect(QRectF(13, y - 1, 8, 2));
        }
        p.setPen(QPen(kWhite, 1.5));
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(24.5, 24.5), 6.5, 6.5);
        p.setPen(Line(kWhite, 1.8));
        p.drawLine(QPointF(24.5, 24.5), QPointF(24.5, 20.5));
        p.drawLine(QPointF(24.5, 24.5), QPointF(27.5, 26));
    }
}

QImage ModePicture(int id) {
    const bool hover = id % 2 == 1;
    const ModeButton* mode = nullptr;
    for (const ModeButton& m : kModes) {
        if (m.normal == id || m.normal + 1 == id) mode = &m;
    }
    QImage image = Blank(170, 164);
    if (!mode) return image;
    QPainter p(&image);
    Smooth(p);
    if (hover) {
        p.setPen(QPen(kBlueEdge, 1));
        p.setBrush(kBluePale);
        p.drawRoundedRect(QRectF(0.5, 0.5, 169, 163), 10, 10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(hover ? kWhite : kBluePale);
    p.drawEllipse(QRectF(49, 6, 72, 72));
    DrawModeMotif(p, QRectF(63, 20, 44, 44), mode->normal);
    p.setPen(kInk);
    p.setFont(UiFont(15, true));
    p.drawText(QRectF(4, 82, 162, 38), Qt::AlignHCenter | Qt::AlignTop, mode->name);
    if (hover) {
        p.setPen(kSteelDark);
        p.setFont(UiFont(11, false));
        p.drawText(QRectF(10, 122, 150, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   mode->description);
    }
    return image;
}

// Pixel art for the colour-keyed pictures: every pixel is either opaque or
// fully transparent, so masking by the key and drawing by alpha agree.
QImage CheckBox(int size, int state) {
    QImage image = Blank(size, size);
    QPainter p(&image);
    const QRect box(0, 0, size - 1, size - 1);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(state == 2 ? kBlue : kGrey, 1));
    p.setBrush(state == 2 ? kBlue : kWhite);
    p.drawRect(box);
    if (state == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        const int inset = size / 4 + 1;
        p.drawRect(QRect(inset, inset, size - 2 * inset, size - 2 * inset));
    } else if (state == 2) {
        // The tick lies inside the opaque box, so it may be smooth.
        Smooth(p);
        p.setPen(Line(kWhite, size / 7.0));
        const qreal s = size;
        p.drawPolyline(QPolygonF({QPointF(s * 0.24, s * 0.50), QPointF(s * 0.42, s * 0.68),
                                  QPointF(s * 0.74, s * 0.30)}));
    }
    return image;
}

QImage CheckStrip() {
    QImage image = Blank(64, 16);
    QPainter p(&image);
    for (int state = 0; state < 3; ++state) {
        p.drawImage(QPoint(16 * (state + 1) + 1, 1), CheckBox(14, state));
    }
    return image;
}

QImage TreeButton(bool expanded) {
    QImage image = Blank(11, 11);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(kGrey, 1));
    p.setBrush(kWhite);
    p.drawRect(QRect(0, 0, 10, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRect(3, 5, 5, 1));
    if (!expanded) p.drawRect(QRect(5, 3, 1, 5));
    return image;
}

QImage DeletedMark() {
    QImage image = Blank(10, 10);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawRect(QRect(2, 0, 6, 10));
    p.drawRect(QRect(0, 2, 10, 6));
    p.drawRect(QRect(1, 1, 8, 8));
    // Not pure white: white is this picture's key.
    const QColor cross(255, 236, 236);
    for (int i = 0; i < 4; ++i) {
        image.setPixelColor(3 + i, 3 + i, cross);
        image.setPixelColor(6 - i, 3 + i, cross);
    }
    return image;
}

// A warning triangle with an exclamation mark, drawn pixel by pixel so that
// it stays sharp at its size: amber inside a darker edge.
QImage CautionMark() {
    QImage image = Blank(14, 12);
    const QColor edge = kAmberDark;
    const QColor fill(250, 190, 40);
    for (int y = 0; y < 12; ++y) {
        // The row's half width grows from the apex to the base.
        const int half = 1 + (y * 6 + 5) / 11;
        const int left = 7 - half;
        const int right = 6 + half;
        for (int x = left; x <= right; ++x) {
            const bool border = y == 11 || x <= left + (y > 0 ? 0 : 1) || x >= right - (y > 0 ? 0 : 1);
            image.setPixelColor(x, y, border ? edge : fill);
        }
    }
    for (int y = 3; y <= 7; ++y) {
        image.setPixelColor(6, y, kInk);
        image.setPixelColor(7, y, kInk);
    }
    for (int y = 9; y <= 10; ++y) {
        image.setPixelColor(6, y, kInk);
        image.setPixelColor(7, y, kInk);
    }
    return image;
}

QImage TextButtonFor(int id) {
    struct Word {
        int id;
        const char* word;
        bool primary;
        bool hover;
    };
    static const Word kWords[] = {
        {130, "Back", false, true},      {131, "Back", false, false},    {132, "Scan", true, false},
        {133, "Scan", true, true},       {176, "Delete", false, true},   {177, "Delete", false, false},
        {192, "Home", false, true},      {193, "Support", false, true},  {195, "Home", false, false},
        {197, "Support", false, false},  {198, "Refresh", false, false}, {199, "Refresh", false, true},
        {254, "Recover", true, false},   {256, "Recover", true, true},   {290, "Resume", true, false},
        {291, "Resume", true, true},     {282, "Hex", false, false},     {283, "Hex", false, true},
        {284, "Text", false, false},     {285, "Text", false, true},     {301, "Yes", true, true},
        {302, "No", false, true},        {303, "OK", true, true},        {304, "OK", true, false},
        {305, "Yes", true, false},       {306, "No", false, false},
    };
    for (const Word& w : kWords) {
        if (w.id != id) continue;
        const ArtEntry* entry = FindArt(ArtKind::Bitmap, id);
        const qreal pixels = entry->height >= 28 ? 15 : (entry->height >= 22 ? 13 : 12);
        return TextButton(entry->width, entry->height, w.word, w.primary, w.hover, pixels);
    }
    return {};
}

QImage BitmapFor(const ArtEntry& e) {
    if (QImage button = TextButtonFor(e.id); !button.isNull()) return button;
    switch (e.id) {
    case 138: return DeletedMark();
    case 139: return CautionMark();
    case 142: return CheckStrip();
    case 313: return TreeButton(false);
    case 314: return TreeButton(true);
    case 315: return CheckBox(14, 0);
    case 316: return CheckBox(14, 1);
    case 317: return CheckBox(14, 2);
    case 168: case 169: case 170: case 171: case 174: case 175: return ModePicture(e.id);
    case 253: return TypeStripPicture();
    case 260: return BannerPicture();
    case 245: return TitlePicture("Lost File Recovery");
    case 246: return TitlePicture("Lost Partition Recovery");
    case 247: return TitlePicture("Scan Result List");
    case 278: return LogoPicture();
    case 188: return ViewButton(27, 17, false, false);
    case 189: return ViewButton(27, 17, false, true);
    case 190: return ViewButton(26, 17, true, false);
    case 191: return ViewButton(26, 17, true, true);
    case 211: return SearchButton(false);
    case 237: return SearchButton(true);
    case 200: return StopButton(false);
    case 201: return StopButton(true);
    case 212: return PauseButton(false);
    case 213: return PauseButton(true);
    case 214: return ContinueButton(false);
    case 215: return ContinueButton(true);
    case 238: case 239: case 241: case 242: case 243: case 307: return CategoryPicture(e.id);
    case 266: return ArrowButton(false, true);
    case 268: return ArrowButton(true, true);
    case 271: return ArrowButton(false, false);
    case 272: return ArrowButton(true, false);
    case 297: case 298: case 299: case 300: return MessagePicture(e.id);
    default: return Blank(e.width, e.height);
    }
}

QImage ResFileFor(const ArtEntry& e) {
    const QString name = QString::fromUtf8(e.name);
    if (name == "1.png") return Shadow(true);
    if (name == "2.png") return Shadow(false);
    if (name.endsWith(".bmp")) return FailurePicture(name);
    if (name.contains("isk")) return DevicePicture(name);
    return Thumbnail(name);
}

QImage IconFor(const ArtEntry& e, int size) {
    QImage image = Blank(size, size);
    QPainter p(&image);
    Smooth(p);
    const QRectF r(0, 0, size, size);
    if (e.kind == ArtKind::Icon) {
        DrawIconMotif(p, r, e.id);
    } else if (QString::fromUtf8(e.name) == "folder") {
        DrawFolderMotif(p, r);
    } else {
        DrawFallbackFile(p, r, QString::fromUtf8(e.name));
    }
    return image;
}

// Transparent pixels take the key colour at alpha 0; an opaque pixel that
// happens to equal the key is moved off it by one step so it is never masked.
QImage ApplyColourKey(const QImage& drawn, uint32_t key) {
    QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    const QRgb keyRgb = 0xFF000000u | key;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            if (qAlpha(px) < 128) {
                line[x] = key & 0x00FFFFFFu;
            } else if ((px | 0xFF000000u) == keyRgb) {
                line[x] = qRgb(qRed(px) ^ 1, qGreen(px), qBlue(px));
            } else {
                line[x] = px | 0xFF000000u;
            }
        }
    }
    return image;
}

bool Save(const QImage& image, const QString& path, QString* error) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = "cannot make the folder of " + path;
        return false;
    }
    const bool bmp = path.endsWith(".bmp");
    // BMP holds no alpha; PNG keeps the key colour under alpha 0 only when
    // the image is not premultiplied.
    const QImage out = bmp ? image.convertToFormat(QImage::Format_RGB32) : image.convertToFormat(QImage::Format_ARGB32);
    if (!out.save(path, bmp ? "BMP" : "PNG")) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

QImage DrawArt(const ArtEntry& entry, int size) {
    QImage image;
    switch (entry.kind) {
    case ArtKind::Bitmap: image = BitmapFor(entry); break;
    case ArtKind::Icon:
    case ArtKind::Fallback: image = IconFor(entry, size); break;
    case ArtKind::ResFile: image = ResFileFor(entry); break;
    }
    if (entry.colourKey != kNoColourKey) return ApplyColourKey(image, entry.colourKey);
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool WriteAllArt(const QString& folder, QString* error) {
    QStringList files;
    for (const ArtEntry& e : ArtCatalog()) {
        const bool icon = e.kind == ArtKind::Icon || e.kind == ArtKind::Fallback;
        for (int size : kIconSizes) {
            const QString relative = QString::fromStdString(ArtFilePath(e, size));
            if (!Save(DrawArt(e, size), folder + "/" + relative, error)) return false;
            files << relative;
            if (!icon) break;
        }
    }
    files.sort();
    QSaveFile qrc(folder + "/art.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = "cannot write " + qrc.fileName();
        return false;
    }
    QByteArray text = "<!-- Written by the art generator (tools/artgen); do not edit. -->\n"
                      "<RCC>\n  <qresource prefix=\"/res\">\n";
    for (const QString& f : files) text += "    <file>" + f.toUtf8() + "</file>\n";
    text += "  </qresource>\n</RCC>\n";
    qrc.write(text);
    if (!qrc.commit()) {
        *error = "cannot write " + qrc.fileName();
        return false;
    }
    return true;
}

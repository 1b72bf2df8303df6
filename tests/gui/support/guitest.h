// What every Qt Test program of the windows shares: its main, and reading
// back what a widget drew. Pixels are compared by colour, never text, so no
// test depends on a font's metrics.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <QtTest>

#include "tools/uiapi/numericlocale.h"

// The application object as the program makes it (offscreen unless the
// caller chose a platform), the C numeric locale, then the test slots.
#define GUI_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char** argv) {                                                     \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);                                                     \
        UseCNumericLocale();                                                              \
        TestObject test;                                                                  \
        return QTest::qExec(&test, argc, argv);                                           \
    }

// The widget as it paints now, at one image pixel per widget pixel.
QImage Grab(QWidget* widget);
// Whether two colours agree within `tolerance` per channel.
bool Near(const QColor& a, const QColor& b, int tolerance = 6);
// The largest difference of one channel between two pictures of one size;
// -1 when their sizes differ.
int LargestDifference(const QImage& a, const QImage& b);
// "rgb(1, 2, 3)", for failure messages.
QByteArray Describe(const QColor& colour);

// A double click as a mouse gives it: press, release, double click,
// release. QTest::mouseDClick sends the double-click event alone.
void DoubleClick(QWidget* widget, const QPoint& at);

// QCOMPARE for colours with a tolerance.
#define QCOMPARE_COLOUR(actual, expected)                                                  \
    QVERIFY2(Near((actual), (expected)),                                                  \
             QByteArray("got " + Describe(actual) + ", expected " + Describe(expected)).constData())

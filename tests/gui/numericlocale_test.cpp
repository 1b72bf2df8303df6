// Qt takes the C library's locale from the environment when the application
// object is made; the program then puts LC_NUMERIC back to "C". Under a
// decimal-comma locale, sizes must still print with a point.
//
// The comma locale comes from the build (see CMakeLists.txt); without it the
// test skips.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/support/guitest.h"
#include "tools/api/api.h"

namespace {

QByteArray CommaLocale() { return qgetenv("RESCUE_TEST_COMMA_LOCALE"); }

QByteArray PrintTwoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

class NumericLocaleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sizesKeepTheirPointAfterTheApplicationStarts();
    void theEngineKeepsItsPointEvenUnderACommaNumericLocale();
};

void NumericLocaleTest::initTestCase() {
    if (CommaLocale().isEmpty()) QSKIP("no decimal-comma locale was built for this test");
    // The application object applied the environment's locale ...
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    if (!ctype || QByteArray(ctype) != CommaLocale()) QSKIP("the decimal-comma locale is not available");
}

void NumericLocaleTest::sizesKeepTheirPointAfterTheApplicationStarts() {
    // ... except for numbers.
    QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), QByteArray("C"));
    QCOMPARE(PrintTwoDecimals(1.5), QByteArray("1.50"));
    QCOMPARE(QByteArray(FormatByteSize(1025).c_str()), QByteArray("1.02 KB"));
    QCOMPARE(QByteArray(FormatByteSize(4294967296ull).c_str()), QByteArray("4.10 GB"));
}

void NumericLocaleTest::theEngineKeepsItsPointEvenUnderACommaNumericLocale() {
    QVERIFY(std::setlocale(LC_NUMERIC, CommaLocale().constData()));
    const QByteArray printed = PrintTwoDecimals(1.5);
    const QByteArray size = FormatByteSize(1025).c_str();
    UseCNumericLocale();
    QCOMPARE(printed, QByteArray("1,50"));  // what the reset above guards against
    QCOMPARE(size, QByteArray("1.02 KB"));
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The locale a user with a decimal comma would start the program in.
    if (!CommaLocale().isEmpty()) qputenv("LC_ALL", CommaLocale());
    QApplication app(argc, argv);
    UseCNumericLocale();
    NumericLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "numericlocale_test.moc"

// The number rules every text box shares: what counts as a number, the two
// roundings with their range checks, and the two ways numbers are written.

#include <QtTest>
#include <cmath>

#include "app/Numbers.h"

using namespace numbers;

// Runs texts and values through the parsing, rounding and formatting functions and compares the
// results with fixed expectations. Qt Test pairs each slot with the _data slot of the same name,
// calls that one first to fill a table, then runs the test once per row. The rows share no state,
// so a new case is just another row. Parsing and writing are first pinned down separately, then
// joined by a round trip that feeds written text back to the parser.
class tst_numbers : public QObject {
    Q_OBJECT
private slots:
    void isNumeric_data();
    void isNumeric();
    void wholeNumbers_data();
    void wholeNumbers();
    void halvesGoToEven();
    void generalText_data();
    void generalText();
    void generalTextParsesBack();
    void tenths_data();
    void tenths();
};

void tst_numbers::isNumeric_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::newRow("integer") << "2" << true;
    QTest::newRow("signed") << "-12" << true;
    QTest::newRow("plus") << "+7" << true;
    QTest::newRow("fraction") << "2.9" << true;
    QTest::newRow("trailing point") << "3." << true;
    QTest::newRow("leading point") << ".5" << true;
    QTest::newRow("exponent") << "1E3" << true;
    QTest::newRow("negative exponent") << "2.5e-2" << true;
    QTest::newRow("blanks around") << "  42 " << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "   " << false;
    QTest::newRow("letters") << "abc" << false;
    // Digits alone do not make a number: the prefix form of hexadecimal is refused, so "0x10" is
    // neither 16 nor 0.
    QTest::newRow("hex") << "0x10" << false;
    QTest::newRow("lone point") << "." << false;
    QTest::newRow("lone sign") << "-" << false;
    QTest::newRow("comma decimal") << "2,5" << false;
    QTest::newRow("grouping") << "1 000" << false;
    QTest::newRow("two points") << "1.2.3" << false;
    QTest::newRow("dangling exponent") << "1e" << false;
    // QChar::isDigit() accepts this character, so a check built on it would let the row through.
    // Only ASCII digits count.
    QTest::newRow("full-width digit") << "１" << false;
    QTest::newRow("inf") << "inf" << false;
    QTest::newRow("nan") << "nan" << false;
}

void tst_numbers::isNumeric()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    // The yes-or-no check and the parser must agree on every row, so a text that passes IsNumeric
    // always yields a value here.
    QCOMPARE(IsNumeric(text), numeric);
    QCOMPARE(ParseNumber(text).has_value(), numeric);
}

void tst_numbers::wholeNumbers_data()
{
    QTest::addColumn<QString>("text");
    // The -1 can stand for a refusal because the range tested starts at 0, so no accepted result
    // can equal it.
    QTest::addColumn<qlonglong>("floor");   // -1: refused in 0..255
    QTest::addColumn<qlonglong>("rounded"); // -1: refused in 0..255
    // The LL suffixes are needed: Qt Test insists that the type of each cell matches its column,
    // and a plain int is not a qlonglong.
    QTest::newRow("2.9") << "2.9" << 2LL << 3LL;
    QTest::newRow("8.5 to even") << "8.5" << 8LL << 8LL;
    QTest::newRow("9.5 to even") << "9.5" << 9LL << 10LL;
    QTest::newRow("0.5 to even") << "0.5" << 0LL << 0LL;
    // The two roundings part here: the floor of -0.4 is -1, below the range and refused, while
    // rounding gives zero, which is accepted.
    QTest::newRow("-0.4") << "-0.4" << -1LL << 0LL;
    QTest::newRow("-0.5") << "-0.5" << -1LL << 0LL;
    // The range is checked after rounding, not before: 255.9 floors to 255 and passes, but rounds
    // to 256 and is refused.
    QTest::newRow("255.9") << "255.9" << 255LL << -1LL;
    QTest::newRow("256") << "256" << -1LL << -1LL;
    QTest::newRow("huge") << "1e300" << -1LL << -1LL;
    QTest::newRow("not a number") << "x" << -1LL << -1LL;
}

void tst_numbers::wholeNumbers()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, floor);
    QFETCH(qlonglong, rounded);
    const auto f = WholeFloor(text, 0, 255);
    const auto r = WholeRounded(text, 0, 255);
    QCOMPARE(f.value_or(-1), floor);
    QCOMPARE(r.value_or(-1), rounded);
}

void tst_numbers::halvesGoToEven()
{
    // Both neighbours of the tie are tried: 119856.5 goes down and 119857.5 goes up. Rounding
    // halves away from zero would give 119857 for the first and -3 for -2.5 below.
    QCOMPARE(RoundHalfEven(119856.5), 119856.0);
    QCOMPARE(RoundHalfEven(119857.5), 119858.0);
    QCOMPARE(RoundHalfEven(-2.5), -2.0);
    QCOMPARE(RoundHalfEven(-3.5), -4.0);
    QCOMPARE(RoundHalfEven(2.4999999), 2.0);
}

void tst_numbers::generalText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("slope") << 121.0 / 12000.0 * 10000000.0 << "100833.333333333";
    // The subtraction cancels leading digits, so the error of the double shows in the last places:
    // 314 instead of 333. The text keeps 15 significant digits and does not hide this.
    QTest::newRow("offset") << (221.0 - 121.0 / 12000.0 * 22000.0) * 1000.0 << "-833.333333333314";
    QTest::newRow("whole") << 100000.0 << "100000";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("below one") << 0.25 << "0.25";
    QTest::newRow("small") << 0.000123 << "0.000123";
    QTest::newRow("fifteen digits") << 123456789012345.0 << "123456789012345";
    // Sixteen nines round up at 15 digits and carry into a sixth integer digit, and the emptied
    // fraction is dropped with its point.
    QTest::newRow("rounded up to whole") << 99999.99999999999 << "100000";
    // The switch to exponent form lies between this row and the 15-digit integer above, which is
    // still written out in full.
    QTest::newRow("1E15") << 1e15 << "1E+15";
    QTest::newRow("big") << -2.5e20 << "-2.5E+20";
    QTest::newRow("tiny") << 1.5e-20 << "1.5E-20";
}

void tst_numbers::generalText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(GeneralText(value), text);
}

void tst_numbers::generalTextParsesBack()
{
    // Whatever the computation shows must read back as the value it stands for
    // (to its 15 digits), exponent forms included.
    const double values[] = {100833.33333333333, -833.333333333314, 1e15, 1.234e-17, 16777215.0, 3.0e100};
    for (double v : values) {
        const auto back = ParseNumber(GeneralText(v));
        QVERIFY2(back.has_value(), qPrintable(GeneralText(v)));
        // Cutting to 15 significant digits shifts a value by at most 5e-15 of its size, so a
        // relative bound of 1e-14 leaves room for that but not for a lost digit.
        QVERIFY2(std::abs(*back - v) <= std::abs(v) * 1e-14, qPrintable(GeneralText(v)));
        // Writing the parsed value again must give the same text, so repeated showing and reading
        // cannot make a number drift.
        QCOMPARE(GeneralText(*back), GeneralText(v));
    }
}

void tst_numbers::tenths_data()
{
    QTest::addColumn<int>("tenths");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("25.0") << 250 << "C" << "25.0";
    QTest::newRow("0.0") << 0 << "C" << "0.0";
    // Integer division turns -5 / 10 into 0 and loses the sign, so values between -0.9 and -0.1
    // need the minus sign kept separately.
    QTest::newRow("-0.5") << -5 << "C" << "-0.5";
    QTest::newRow("-0.2") << -2 << "C" << "-0.2";
    QTest::newRow("4000.0") << 40000 << "C" << "4000.0";
    QTest::newRow("-2553.5") << -25535 << "C" << "-2553.5";
    // The decimal sign follows the locale passed in, so the same 261 is written with a comma here
    // and with a point in the next row.
    QTest::newRow("German comma") << 261 << "de_DE" << "26,1";
    QTest::newRow("Chinese") << 261 << "zh_CN" << "26.1";
}

void tst_numbers::tenths()
{
    QFETCH(int, tenths);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(TenthsText(tenths, QLocale(locale)), text);
}

// No application object is created, as nothing here needs an event loop or a window.
QTEST_APPLESS_MAIN(tst_numbers)
#include "tst_numbers.moc"

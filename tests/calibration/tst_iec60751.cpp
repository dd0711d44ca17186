// The reference temperatures against the table of IEC 60751, and the
// tolerance classes at the temperatures a run checks.

#include <QtTest>

#include "calibration/Iec60751.h"

// Checks the conversion between platinum-sensor resistance and temperature in both directions,
// then the allowed deviation per tolerance class. QtTest pairs each slot with the one named after
// it plus _data and runs it once per row, so a row's columns are its only input. The cases share
// no state and can run in any order. Expected figures are written out as literals rather than
// computed, so an error in the formulas cannot hide in the test.
class tst_iec60751 : public QObject {
    Q_OBJECT
private slots:
    void tablePoints_data();
    void tablePoints();
    void outsideTheRange();
    void tolerance_data();
    void tolerance();
    void toleranceKeys();
};

// The table gives ohms to two decimals; one step of the last digit is about 0.03 degrees C.
void tst_iec60751::tablePoints_data()
{
    QTest::addColumn<double>("ohms");
    QTest::addColumn<double>("celsius");
    QTest::newRow("0 C") << 100.00 << 0.0;
    QTest::newRow("100 C") << 138.51 << 100.0;
    QTest::newRow("200 C") << 175.86 << 200.0;
    QTest::newRow("300 C") << 212.05 << 300.0;
    // Below zero the standard's formula gains a further term, so the two negative rows exercise a
    // different branch from the rows at and above 0.
    QTest::newRow("-50 C (C term)") << 80.31 << -50.0;
    QTest::newRow("-100 C") << 60.26 << -100.0;
    QTest::newRow("850 C") << 390.48 << 850.0;
}

void tst_iec60751::tablePoints()
{
    QFETCH(double, ohms);
    QFETCH(double, celsius);
    // 0.005 ohms is half a step of the table's second decimal, so the computed value has to round
    // to the printed one.
    QVERIFY2(std::abs(iec60751::Ohms(celsius) - ohms) <= 0.005,
             qPrintable(QString::number(iec60751::Ohms(celsius), 'f', 4)));
    const std::optional<double> t = iec60751::Celsius(ohms);
    // QVERIFY leaves the function on failure, so *t is only read when a value is there.
    QVERIFY(t);
    QVERIFY2(std::abs(*t - celsius) <= 0.015, qPrintable(QString::number(*t, 'f', 4)));
    // Both ways agree far below the table's resolution.
    QVERIFY(std::abs(iec60751::Ohms(*t) - ohms) < 1e-9);
}

void tst_iec60751::outsideTheRange()
{
    // The high reference of the page, as its label says.
    QCOMPARE(QString::number(*iec60751::Celsius(221.0), 'f', 1), QStringLiteral("325.2"));
    // Both limits are refused with an empty optional: 18.0 lies far under the 60.26 of -100 C, and
    // 391.0 just above the 390.48 that is still accepted for 850 C.
    QVERIFY(!iec60751::Celsius(18.0));
    QVERIFY(!iec60751::Celsius(391.0));
    // Comparisons with NaN are false, so a check that only asks "too low or too high" would let it
    // through.
    QVERIFY(!iec60751::Celsius(std::nan("")));
}

void tst_iec60751::tolerance_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<double>("allowed");
    QTest::newRow("AA at 0") << int(iec60751::ToleranceClass::AA) << 0.0 << 0.1;
    QTest::newRow("AA at 100") << int(iec60751::ToleranceClass::AA) << 100.0 << 0.27;
    QTest::newRow("A at 0") << int(iec60751::ToleranceClass::A) << 0.0 << 0.15;
    // The allowance grows with the distance from 0 in either direction: 0.15 + 0.002 * 50 = 0.25,
    // where a signed temperature would give 0.05. At 325.2 the same rule gives 0.15 + 0.6504 =
    // 0.8004.
    QTest::newRow("A at -50") << int(iec60751::ToleranceClass::A) << -50.0 << 0.25;
    QTest::newRow("A at 325.2") << int(iec60751::ToleranceClass::A) << 325.2 << 0.8004;
    QTest::newRow("B at 325.2") << int(iec60751::ToleranceClass::B) << 325.2 << 1.926;
}

void tst_iec60751::tolerance()
{
    QFETCH(int, kind);
    QFETCH(double, celsius);
    QFETCH(double, allowed);
    // The second member is the limit for the Fixed class. At 0.0 it makes a class that wrongly
    // used it fail each row.
    const iec60751::Tolerance t{iec60751::ToleranceClass(kind), 0.0};
    QVERIFY(std::abs(t.at(celsius) - allowed) < 1e-9);
}

void tst_iec60751::toleranceKeys()
{
    // Each tolerance must survive being written as a key and read back. For Fixed the key has to
    // carry the number too, or the 0.5 would be lost.
    for (const iec60751::Tolerance &t :
         {iec60751::Tolerance{iec60751::ToleranceClass::AA, 0}, iec60751::Tolerance{iec60751::ToleranceClass::A, 0},
          iec60751::Tolerance{iec60751::ToleranceClass::B, 0}, iec60751::Tolerance{iec60751::ToleranceClass::Fixed, 0.5}})
        QCOMPARE(iec60751::Tolerance::FromKey(t.key()), std::optional<iec60751::Tolerance>(t));
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE((iec60751::Tolerance{iec60751::ToleranceClass::Fixed, 0.5}.at(300)), 0.5);
    QVERIFY(!iec60751::Tolerance::FromKey(QStringLiteral("C")));
    QVERIFY(!iec60751::Tolerance::FromKey(QStringLiteral("-1")));
}

QTEST_GUILESS_MAIN(tst_iec60751)
#include "tst_iec60751.moc"

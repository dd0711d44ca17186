// The simulator as a calibration bench: one resistor on every input, input
// stages drawn from a seed, and a module that reads a set amount high until
// it is calibrated again.

#include <QtTest>

#include "sim/Module.h"

class tst_calibrationbench : public QObject {
    Q_OBJECT
private slots:
    void allInputsAtOnce();
    void seededInputStages();
    void readingErrorAndItsCorrection_data();
    void readingErrorAndItsCorrection();
};

void tst_calibrationbench::allInputsAtOnce()
{
    sim::Module m;
    m.setOpen(4);
    m.setAllResistances(221.0);
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        QVERIFY(!m.isOpen(ch));
        QCOMPARE(m.resistance(ch), 221.0);
    }
}

void tst_calibrationbench::seededInputStages()
{
    sim::Module a, b, c;
    a.randomizeInputStages(11);
    b.randomizeInputStages(11);
    c.randomizeInputStages(12);
    bool differs = false;
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        QCOMPARE(a.zeroOhms(ch), b.zeroOhms(ch));
        QCOMPARE(a.gainOhmsPerCount(ch), b.gainOhmsPerCount(ch));
        differs = differs || a.zeroOhms(ch) != c.zeroOhms(ch);
        QVERIFY(a.zeroOhms(ch) >= 48.0 && a.zeroOhms(ch) <= 52.0);
        QVERIFY(a.gainOhmsPerCount(ch) >= 0.0097 && a.gainOhmsPerCount(ch) <= 0.0103);
    }
    QVERIFY(differs);
}

void tst_calibrationbench::readingErrorAndItsCorrection_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<double>("error");
    QTest::newRow("factory stages, 0.8 high") << 0u << 0.8;
    QTest::newRow("seed 5, 0.8 high") << 5u << 0.8;
    QTest::newRow("seed 9, 1.5 low") << 9u << -1.5;
}

void tst_calibrationbench::readingErrorAndItsCorrection()
{
    QFETCH(quint32, seed);
    QFETCH(double, error);
    sim::Module m;
    if (seed)
        m.randomizeInputStages(seed);
    m.setReadingError(error);
    for (int ch = 1; ch <= sim::kChannels; ++ch) {
        m.setResistance(ch, 100.0);
        const std::uint16_t rawLow = m.rawCount(ch);
        QCOMPARE(std::int16_t(m.temperatureWord(ch)) / 10.0, std::round(error * 10) / 10);
        m.setResistance(ch, 221.0);
        const std::uint16_t rawHigh = m.rawCount(ch);
        const double high = std::int16_t(m.temperatureWord(ch)) / 10.0;
        // A resistance shift counts for about 1.1 times as many degrees at the
        // top, where the curve is flatter.
        const double expected = 325.2267 + error * 0.39083 / 0.35327;
        QVERIFY2(std::abs(high - expected) <= 0.08, qPrintable(QString::number(high)));
        // The two-point line through the references puts it right again.
        const double slope = 121.0 / (rawHigh - rawLow);
        m.setSlope(ch, std::uint32_t(std::lround(slope * 1e7)));
        m.setOffset(ch, std::uint32_t(std::lround((221.0 - slope * rawHigh) * 1000)));
        QCOMPARE(std::int16_t(m.temperatureWord(ch)), std::int16_t(3252));
        m.setResistance(ch, 100.0);
        QCOMPARE(std::int16_t(m.temperatureWord(ch)), std::int16_t(0));
    }
}

QTEST_GUILESS_MAIN(tst_calibrationbench)
#include "tst_calibrationbench.moc"

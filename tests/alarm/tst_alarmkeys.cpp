// The alarm keys of the logger's configuration as the trend page reads them:
// module-wide limits, a channel's own (or none), hysteresis and on-delay, the
// other groups and keys passed over, and every wrong value named by its line.

#include <QtTest>

#include "alarm/AlarmKeys.h"

using namespace alarms;

class tst_alarmkeys : public QObject {
    Q_OBJECT
private slots:
    void modulesAndChannels();
    void wrongValuesAreNamedByLine_data();
    void wrongValuesAreNamedByLine();
};

void tst_alarmkeys::modulesAndChannels()
{
    const AlarmKeysRead read = ReadAlarmKeys("; the plant's logger\n"
                                             "[bus]\nport=/dev/ttyUSB0\nhigh=99\n"
                                             "[module/oven]\nstation=2\nhigh = 80\nlow=-5\nch3_high=\"95.5\"\nch8_low=\n"
                                             "hysteresis=0.5\ndelay_s=2.5\n"
                                             "[mqtt]\nhost=127.0.0.1\n"
                                             "[module/room]\nstation=3\n");
    QVERIFY2(read.problems.isEmpty(), qPrintable(read.problems.join('\n')));
    QCOMPARE(read.modules.size(), 2);
    const ModuleAlarmLimits &oven = read.modules[0];
    QCOMPARE(oven.module, QStringLiteral("oven"));
    QCOMPARE(oven.line, 5);
    QCOMPARE(oven.limits[0].high, std::optional<double>(80.0));
    QCOMPARE(oven.limits[0].low, std::optional<double>(-5.0));
    QCOMPARE(oven.limits[2].high, std::optional<double>(95.5));
    QCOMPARE(oven.limits[7].low, std::nullopt); // written empty: none for it
    QCOMPARE(oven.limits[7].high, std::optional<double>(80.0));
    for (const Limits &l : oven.limits) {
        QCOMPARE(l.hysteresis, 0.5);
        QCOMPARE(l.delayMs, 2500);
    }
    // [bus] high= is no module's; a module without keys has no limits.
    for (const Limits &l : read.modules[1].limits)
        QVERIFY(!l.any());
}

void tst_alarmkeys::wrongValuesAreNamedByLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("not a number") << QByteArray("[module/a]\nhigh=hot\n") << QStringLiteral("第 2 行：high 应为");
    QTest::newRow("beyond a PT100") << QByteArray("[module/a]\n\nlow=-300\n") << QStringLiteral("第 3 行：low 应为");
    QTest::newRow("delay too long") << QByteArray("[module/a]\ndelay_s=90000\n") << QStringLiteral("delay_s 应为");
    QTest::newRow("channel's own") << QByteArray("[module/a]\nch2_low=x\n") << QStringLiteral("ch2_low 应为");
    QTest::newRow("low above high") << QByteArray("[module/a]\nhigh=10\nlow=20\n")
                                    << QStringLiteral("通道 1 的报警限值不成立：下限 20 °C 应低于上限 10 °C");
    QTest::newRow("not UTF-8") << QByteArray("[module/\xB6\xC8]\nhigh=1\n") << QStringLiteral("不是 UTF-8");
}

void tst_alarmkeys::wrongValuesAreNamedByLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    const AlarmKeysRead read = ReadAlarmKeys(text);
    QVERIFY(!read.problems.isEmpty());
    QVERIFY2(read.problems.first().contains(problem), qPrintable(read.problems.first()));
}

QTEST_GUILESS_MAIN(tst_alarmkeys)
#include "tst_alarmkeys.moc"

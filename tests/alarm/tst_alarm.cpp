// Limit alarms judged with the time given: a table of readings (time in
// seconds, value or "-" for none) and the state after each, with the events
// that must have been reported on the way.
#include <QtTest>

#include "alarm/Alarm.h"

using namespace alarms;

namespace {
// Time is in seconds here and becomes milliseconds only when sequence() calls Step. An empty v
// stands for a reading without data.
struct Step_ {
    double t;
    std::optional<double> v;
};

QString Letter(State s)
{
    switch (s) {
    case State::NoData: return QStringLiteral("?");
    case State::Normal: return QStringLiteral("N");
    case State::High: return QStringLiteral("H");
    case State::Low: return QStringLiteral("L");
    }
    // There is no default case, so a value outside the four enumerators falls through to an empty
    // string.
    return {};
}

QString EventLetter(Event e)
{
    switch (e) {
    case Event::Raised: return QStringLiteral("raised");
    case Event::Cleared: return QStringLiteral("cleared");
    case Event::NoData: return QStringLiteral("nodata");
    case Event::DataBack: return QStringLiteral("back");
    }
    return {};
}

// "0:25 1:- 2:31" -> steps
QList<Step_> Parse(const QString &text)
{
    QList<Step_> out;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Each item must hold a colon, because parts[1] is read without a check. "4.9:31" gives t
        // 4.9 and v 31, while "1:-" gives t 1 and an empty v.
        const QStringList parts = item.split(QLatin1Char(':'));
        Step_ s{parts[0].toDouble(), std::nullopt};
        if (parts[1] != QLatin1String("-"))
            s.v = parts[1].toDouble();
        out.append(s);
    }
    return out;
}
} // namespace

class tst_alarm : public QObject {
    Q_OBJECT
private slots:
    void sequence_data();
    void sequence();
    void limitsProblems_data();
    void limitsProblems();
    void changeCarriesLimitAndValue();
};

void tst_alarm::sequence_data()
{
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("states");   // the state after each reading
    QTest::addColumn<QString>("events");   // the events reported, the first judgement's left out

    // The columns are plain doubles, so a missing limit travels as NaN. sequence() then leaves
    // that optional unset.
    const double none = qQNaN();
    QTest::newRow("inside stays normal") << 30.0 << 10.0 << 1.0 << 0 << "0:20 1:29.9 2:10.1" << "N N N" << "";
    // The alarm clears one hysteresis inside the limit, at 30 - 1 = 29. So 29.5 keeps H, 28.9
    // gives N, and the second 29.5 stays N because it is not beyond 30.
    QTest::newRow("no delay: raised at once, cleared by the hysteresis")
        << 30.0 << 10.0 << 1.0 << 0 << "0:25 1:30.5 2:29.5 3:28.9 4:29.5" << "N H H N N" << "raised cleared";
    QTest::newRow("on the limit is not beyond it") << 30.0 << none << 0.0 << 0 << "0:30 1:30.01" << "N H" << "raised";
    // For the low limit the hysteresis is added: 10 + 0.5 = 10.5. A value of 10.4 is still L, and
    // exactly 10.5 clears.
    QTest::newRow("low limit") << none << 10.0 << 0.5 << 0 << "0:12 1:9.9 2:10.4 3:10.5" << "N L L N" << "raised cleared";
    // At 4.9 s only 4900 of the 5000 ms have passed. At 5 s the delay is just reached, and that is
    // enough to raise.
    QTest::newRow("on-delay: raised only after staying beyond")
        << 30.0 << 10.0 << 0.0 << 5000 << "0:31 2:31 4.9:31 5:31 6:31" << "N N N H H" << "raised";
    // The reading of 29 at 3 s drops the time gathered so far. Counting restarts at 4 s, so 8 s is
    // 4000 ms in and 9 s is the full 5000.
    QTest::newRow("on-delay: a dip inside restarts it")
        << 30.0 << 10.0 << 0.0 << 5000 << "0:31 3:29 4:31 8:31 9:31" << "N N N N H" << "raised";
    QTest::newRow("on-delay: no data restarts it")
        << 30.0 << 10.0 << 0.0 << 5000 << "0:31 3:- 4:31 8:31 9:31" << "N ? N N H" << "nodata back raised";
    QTest::newRow("no data is its own state, never normal")
        << 30.0 << 10.0 << 1.0 << 0 << "0:- 1:- 2:20" << "? ? N" << "back";
    // The 30.5 at 3 s is reported as data coming back, not as a second raise, since the alarm was
    // kept through the gap.
    QTest::newRow("an alarm in force survives a silent module")
        << 30.0 << 10.0 << 1.0 << 0 << "0:31 1:- 2:- 3:30.5 4:28" << "H ? ? H N" << "nodata back cleared";
    // One reading reports one change at most. Here clearing takes the place of "back".
    QTest::newRow("an alarm in force clears when values come back inside")
        << 30.0 << 10.0 << 1.0 << 0 << "0:31 1:- 2:20" << "H ? N" << "nodata cleared";
    // Without an on-delay the low alarm takes over at once (the change reports the low one).
    QTest::newRow("high straight to low") << 30.0 << 10.0 << 1.0 << 0 << "0:31 1:5" << "H L" << "raised";
    QTest::newRow("no limits: only data or not") << none << none << 0.0 << 0 << "0:100 1:- 2:-50" << "N ? N"
                                                 << "nodata back";
}

void tst_alarm::sequence()
{
    QFETCH(double, high);
    QFETCH(double, low);
    QFETCH(double, hysteresis);
    QFETCH(int, delayMs);
    QFETCH(QString, readings);
    QFETCH(QString, states);
    QFETCH(QString, events);

    Limits limits;
    if (!qIsNaN(high))
        limits.high = high;
    if (!qIsNaN(low))
        limits.low = low;
    limits.hysteresis = hysteresis;
    limits.delayMs = delayMs;
    QVERIFY2(LimitsProblem(limits).isEmpty(), qPrintable(LimitsProblem(limits)));

    // One Channel lives through the whole row, since Step keeps its state and delay there between
    // readings.
    Channel channel;
    QStringList seenStates, seenEvents;
    bool first = true;
    for (const Step_ &s : Parse(readings)) {
        // The time comes from the row and not from a clock, so a delay of 5000 ms costs no
        // waiting.
        const auto change = Step(channel, limits, s.v, qint64(s.t * 1000));
        if (first)
            QVERIFY2(change && change->initial, "the first judgement is always reported");
        else if (change)
            QVERIFY(!change->initial);
        if (change && !change->initial)
            seenEvents << EventLetter(change->event);
        first = false;
        // The state is read from the channel, because a reading that changes nothing returns no
        // change to read it from.
        seenStates << Letter(channel.state);
    }
    QCOMPARE(seenStates.join(QLatin1Char(' ')), states);
    QCOMPARE(seenEvents.join(QLatin1Char(' ')), events);
}

void tst_alarm::limitsProblems_data()
{
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<bool>("good");
    QTest::newRow("good") << 30.0 << 10.0 << 1.0 << true;
    QTest::newRow("low above high") << 10.0 << 30.0 << 0.0 << false;
    QTest::newRow("equal") << 10.0 << 10.0 << 0.0 << false;
    // With a band from 10 to 30, a hysteresis of 10 puts both clearing points at 20. That already
    // counts as too wide.
    QTest::newRow("hysteresis wider than the band") << 30.0 << 10.0 << 10.0 << false;
    QTest::newRow("negative hysteresis") << 30.0 << 10.0 << -1.0 << false;
}

void tst_alarm::limitsProblems()
{
    QFETCH(double, high);
    QFETCH(double, low);
    QFETCH(double, hysteresis);
    QFETCH(bool, good);
    Limits l;
    l.high = high;
    l.low = low;
    l.hysteresis = hysteresis;
    QCOMPARE(LimitsProblem(l).isEmpty(), good);
}

void tst_alarm::changeCarriesLimitAndValue()
{
    Limits l;
    l.high = 30;
    l.hysteresis = 2;
    Channel c;
    // This first judgement is used up on a normal value, so the next Step reports a real raise and
    // not an initial state.
    Step(c, l, 20.0, 0);
    auto raised = Step(c, l, 31.5, 1000);
    // QVERIFY leaves the test on failure, so the optional is not dereferenced when it is empty.
    QVERIFY(raised);
    QCOMPARE(raised->event, Event::Raised);
    QCOMPARE(raised->to, State::High);
    QCOMPARE(*raised->limit, 30.0);
    QCOMPARE(*raised->value, 31.5);
    QVERIFY(InAlarm(c));
    Step(c, l, std::nullopt, 2000);
    QVERIFY2(InAlarm(c), "no data keeps the alarm in force");
    // A reload that takes the limit away clears the alarm at the next value.
    auto cleared = Step(c, Limits{}, 31.5, 3000);
    // The value is still the 31.5 that raised the alarm, so only the missing limit can have
    // cleared it.
    QVERIFY(cleared);
    QCOMPARE(cleared->event, Event::Cleared);
    QVERIFY(!InAlarm(c));
}

QTEST_APPLESS_MAIN(tst_alarm)
#include "tst_alarm.moc"

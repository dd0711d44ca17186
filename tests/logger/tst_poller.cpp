// The poller over the real bus master and three simulated modules on one
// pseudo-terminal: every module is read at its period, a silent one costs
// only its time-out, and a line that cannot keep up is said to be so once
// and shared fairly.

#include <QtTest>

#include "bus/BusMaster.h"
#include "link/SerialLink.h"
#include "logger/Poller.h"
#include "sim/PtyModule.h"
#include "support/SimLine.h"

namespace {

// Three stations on the line: 2 (the simulator's first), 5 and 9.
struct Line : testsupport::SimLine {
    sim::PtyModule &modules = module;
    logger::Poller poller{&master};
    QList<logger::Reading> readings;

    Line()
    {
        QObject::connect(&poller, &logger::Poller::reading, [this](const logger::Reading &r) { readings << r; });
    }
    bool start(int baud = 19200)
    {
        modules.addStation(5);
        modules.addStation(9);
        return SimLine::start(QStringLiteral("%1,N,8,1").arg(baud));
    }
    QList<logger::Reading> of(int module) const
    {
        QList<logger::Reading> found;
        for (const logger::Reading &r : readings)
            if (r.module == module)
                found << r;
        return found;
    }
};

QList<logger::PollTarget> Targets(int periodMs)
{
    return {{QStringLiteral("oven"), 2, periodMs}, {QStringLiteral("kiln"), 5, periodMs}, {QStringLiteral("dryer"), 9, periodMs}};
}

} // namespace

class tst_poller : public QObject {
    Q_OBJECT
private slots:
    void everyModuleAtItsPeriod();
    void aSilentModuleCostsOnlyItsTimeOut();
    void anOverloadedLineIsSharedAndToldOnce();
};

void tst_poller::everyModuleAtItsPeriod()
{
    Line line;
    QVERIFY2(line.start(), qPrintable(line.modules.errorString()));
    line.modules.station(5)->setTemperature(1, 55.0);
    QList<logger::PollTarget> targets = Targets(300);
    targets[2].periodMs = 900; // a slower one
    line.poller.setTargets(targets, 200);
    line.poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(line.of(2).size() >= 3, 20000);
    line.poller.stop();
    // About three readings of the others for each of the slow one's.
    QVERIFY2(line.of(0).size() >= 2 * line.of(2).size(), qPrintable(QString::number(line.of(0).size())));
    for (const logger::Reading &r : line.readings) {
        QVERIFY(r.valid);
        QCOMPARE(r.result.port, line.master.port());
    }
    const logger::Reading kiln = line.of(1).last();
    const double reported = line.modules.station(5)->temperatureWord(1) / 10.0;
    QCOMPARE(kiln.celsius[0].value_or(0), reported);
    QVERIFY2(kiln.outputLine.startsWith(QStringLiteral("1#:%1 ").arg(QLocale().toString(reported, 'f', 1))),
             qPrintable(kiln.outputLine));
    // One station per request, in the order they fell due.
    QCOMPARE(std::uint8_t(line.of(1).last().result.frame[0]), std::uint8_t(5));
    QCOMPARE(line.poller.skippedTurns(), quint64(0));
}

void tst_poller::aSilentModuleCostsOnlyItsTimeOut()
{
    Line line;
    QVERIFY2(line.start(), qPrintable(line.modules.errorString()));
    line.modules.station(9)->setFault({sim::FaultKind::NoReply, 0});
    line.poller.setTargets(Targets(1000), 200);
    QElapsedTimer clock;
    clock.start();
    line.poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(line.of(2).size() >= 4, 30000);
    const double seconds = clock.elapsed() / 1000.0;
    line.poller.stop();
    // The silent module's readings are all unanswered; the others keep their
    // period: as many readings as the silent one, give or take one.
    for (const logger::Reading &r : line.of(2))
        QCOMPARE(r.result.outcome, bus::Outcome::NoReply);
    for (int m : {0, 1}) {
        QVERIFY(qAbs(line.of(m).size() - line.of(2).size()) <= 1);
        for (const logger::Reading &r : line.of(m))
            QVERIFY(r.valid);
    }
    QVERIFY2(line.of(0).size() <= seconds + 1.5, qPrintable(QString::number(line.of(0).size())));
    QCOMPARE(line.poller.skippedTurns(), quint64(0));
}

void tst_poller::anOverloadedLineIsSharedAndToldOnce()
{
    Line line;
    QVERIFY2(line.start(9600), qPrintable(line.modules.errorString()));
    line.modules.station(9)->setFault({sim::FaultKind::NoReply, 0});
    QSignalSpy told(&line.poller, &logger::Poller::overloaded);
    // Three modules every 50 ms, one of them silent (200 ms time-out): far more than the line gives.
    line.poller.setTargets(Targets(50), 200);
    line.poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(line.readings.size() >= 30, 30000);
    line.poller.stop();
    QCOMPARE(told.size(), 1);
    const double demand = told.first().at(0).toDouble();
    const double achieved = told.first().at(1).toDouble();
    QCOMPARE(demand, 60.0);
    QVERIFY2(achieved < demand, qPrintable(QString::number(achieved)));
    QVERIFY(line.poller.skippedTurns() > 0);
    // In turn: no module gets twice the readings of another.
    const qsizetype fewest = std::min({line.of(0).size(), line.of(1).size(), line.of(2).size()});
    const qsizetype most = std::max({line.of(0).size(), line.of(1).size(), line.of(2).size()});
    QVERIFY2(most <= 2 * fewest + 1, qPrintable(QStringLiteral("%1 %2").arg(fewest).arg(most)));
    const QString text = logger::OverloadText(demand, achieved, 3, 9600);
    QVERIFY(text.contains(QStringLiteral("3 个模块")));
    QVERIFY(text.contains(QStringLiteral("60.0 次")));
}

QTEST_GUILESS_MAIN(tst_poller)
#include "tst_poller.moc"

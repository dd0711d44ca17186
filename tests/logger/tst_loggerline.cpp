// The logger's line: a reading it takes is the answer to the request it
// claims, and a late, silent or garbling module costs its neighbours no
// readings. The first case is the second outside review's, under its name;
// the second runs the review's eight modules on a line paced at its baud
// rate (support/PacedLine.h), as `repro.sh late` did with wire.py.

#include <QtTest>

#include "bus/BusMaster.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "logger/Poller.h"
#include "sim/PtyModule.h"
#include "support/PacedLine.h"
#include "support/SimLine.h"

class tst_loggertrust : public QObject {
    Q_OBJECT
private slots:
    void aLateReplyIsNotTheNextReading();
    void aLateNeighbourCostsNoReadings();
};

// One module that answers every request 300 ms late; the logger gives a
// read up at reply_ms = 200 and polls every 250 ms. Every reply therefore
// comes after its own request was given up; the line stays quiet for the
// read's time-out after it, so the reply comes while nothing is asked and is
// thrown away, never taken as the module's next reading. Channel 1's value
// is changed before each request is answered, so a reading shows which
// request it answers.
void tst_loggertrust::aLateReplyIsNotTheNextReading()
{
    testsupport::SimLine line;
    QVERIFY2(line.start(), qPrintable(line.module.errorString()));
    sim::Module &m = line.module.module();
    QList<double> wordOfRequest; // channel 1 as the module measured it for request n (n from 0)
    connect(&line.module, &sim::PtyModule::requestReceived, this, [&] {
        m.setTemperature(1, 20.0 + 7.0 * wordOfRequest.size());
        wordOfRequest << m.temperatureWord(1) / 10.0;
    });
    m.setFault({sim::FaultKind::Late, 300});

    logger::Poller poller(&line.master);
    QStringList wrong;
    int valid = 0, readings = 0;
    connect(&poller, &logger::Poller::reading, this, [&](const logger::Reading &r) {
        ++readings;
        if (!r.valid)
            return;
        ++valid;
        const double latest = wordOfRequest.value(wordOfRequest.size() - 1);
        const double got = r.celsius[0].value_or(-1000);
        const qsizetype answered = wordOfRequest.indexOf(got);
        wrong << QStringLiteral("reading %1: channel 1 = %2, the answer to request %3 of %4 (latest says %5)")
                     .arg(readings)
                     .arg(got)
                     .arg(answered + 1)
                     .arg(wordOfRequest.size())
                     .arg(latest);
    });
    poller.setTargets({{QStringLiteral("oven"), 2, 250}}, 200);
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(readings >= 8, 10000);
    poller.stop();
    QVERIFY2(valid == 0, qPrintable(QStringLiteral("%1 of %2 readings taken as valid; ").arg(valid).arg(readings)
                                    + wrong.join(QStringLiteral("; "))));
}

// Eight modules on a 19200 baud line paced at 11 bits a byte: station 3 silent, station 4 answering with a bad CRC,
// station 5 answering 260 ms after each request (its reads are given up at
// 200 ms). The healthy five keep at least 95 % of their readings, the line
// keeps every module's period, and every turn of the failing three is
// reported as what it was: nothing is taken for a reading, nothing is lost
// without a word, and the late module's replies reach the bus as bytes that
// answer nothing.
// A turn of the eight takes about 860 ms of line time (the silent, the late
// and the damaged one each hold the line to their time-out and guard). At
// 1 s that leaves the line 140 ms, which late wake-ups on a loaded machine
// eat; at 1.3 s the margin is the machine's, not the test's.
void tst_loggertrust::aLateNeighbourCostsNoReadings()
{
    testsupport::PacedSimLine line;
    for (std::uint8_t s = 3; s <= 9; ++s)
        line.module.addStation(s);
    QVERIFY2(line.start(), qPrintable(line.error()));
    line.module.station(3)->setFault({sim::FaultKind::NoReply, 0});
    line.module.station(4)->setFault({sim::FaultKind::BadCrc, 0});
    line.module.station(5)->setFault({sim::FaultKind::Late, 260});
    for (std::uint8_t s = 2; s <= 9; ++s)
        line.module.station(s)->setTemperature(1, 100.0 + s);

    QList<logger::PollTarget> targets;
    for (std::uint8_t s = 2; s <= 9; ++s)
        targets.append({QStringLiteral("m%1").arg(s), s, 1300});
    logger::Poller poller(&line.master);
    QSignalSpy overloaded(&poller, &logger::Poller::overloaded);
    std::map<int, QList<logger::Reading>> of; // by station
    connect(&poller, &logger::Poller::reading, this,
            [&](const logger::Reading &r) { of[targets[r.module].station].append(r); });
    int lateRepliesShown = 0; // the bus shows them as bytes that answer nothing
    connect(&line.master, &bus::Bus::received, this, [&](const QByteArray &bytes) {
        if (bytes.size() >= modbus::ReadReplyLength(8) && bytes[0] == 5)
            ++lateRepliesShown;
    });
    poller.setTargets(targets, 200);
    poller.start();
    // Twenty whole turns of every module: the silent one's 21st reading
    // comes after every other module's 20th.
    QTRY_VERIFY_WITH_TIMEOUT(of[3].size() >= 21, 120000);
    poller.stop();

    const qsizetype turns = of[3].size() - 1;
    QStringList lost;
    for (int s : {2, 6, 7, 8, 9}) {
        const auto valid = std::count_if(of[s].cbegin(), of[s].cend(), [](const logger::Reading &r) { return r.valid; });
        if (valid < 0.95 * turns)
            lost << QStringLiteral("m%1: %2 valid of %3 readings in %4 turns").arg(s).arg(valid).arg(of[s].size()).arg(turns);
        for (const logger::Reading &r : of[s]) {
            if (r.valid) {
                QCOMPARE(std::uint8_t(r.result.reply[0]), std::uint8_t(s));
                QCOMPARE(r.celsius[0].value_or(0), line.module.station(std::uint8_t(s))->temperatureWord(1) / 10.0);
            }
        }
    }
    // Every module at its period: the line kept up with the failing three on
    // it. A machine too loaded to wake the program in time may still make the
    // poller fall a period behind; then it must have said so, and the
    // readings missing are only the turns it told of.
    if (poller.skippedTurns() == 0) {
        QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral("; "))));
        QCOMPARE(overloaded.size(), 0);
    } else {
        QCOMPARE(overloaded.size(), 1);
        for (int s : {2, 6, 7, 8, 9})
            QVERIFY2(of[s].size() + qsizetype(poller.skippedTurns()) >= turns,
                     qPrintable(QStringLiteral("m%1: %2 readings in %3 turns, %4 told as skipped")
                                    .arg(s)
                                    .arg(of[s].size())
                                    .arg(turns)
                                    .arg(poller.skippedTurns())));
        qWarning("the machine was too slow for every period (%llu turns skipped and told): %s",
                 static_cast<unsigned long long>(poller.skippedTurns()), qPrintable(lost.join(QStringLiteral("; "))));
    }
    // Every turn of the failing modules is reported, as what it was.
    for (int s : {3, 4, 5}) {
        QVERIFY2(of[s].size() + qsizetype(poller.skippedTurns()) >= turns,
                 qPrintable(QStringLiteral("m%1: %2 readings").arg(s).arg(of[s].size())));
        for (const logger::Reading &r : of[s])
            QVERIFY(!r.valid);
    }
    for (const logger::Reading &r : of[3]) {
        QCOMPARE(r.result.outcome, bus::Outcome::NoReply);
        QVERIFY(r.result.reply.isEmpty());
    }
    for (const logger::Reading &r : of[4])
        QCOMPARE(r.result.outcome, bus::Outcome::Damaged);
    for (const logger::Reading &r : of[5])
        QCOMPARE(r.result.outcome, bus::Outcome::NoReply);
    QVERIFY2(lateRepliesShown >= turns - 1, qPrintable(QString::number(lateRepliesShown)));
}

QTEST_GUILESS_MAIN(tst_loggertrust)
#include "tst_loggerline.moc"

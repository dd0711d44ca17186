// The bus master against the simulator on a real pseudo-terminal: one
// transaction at a time, one outcome each, and a late reply never taken for
// the next request's.

#include <QtTest>

#include "bus/BusMaster.h"
#include "bus/LineTiming.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "messages/CoefficientReadBack.h"
#include "messages/TemperatureRead.h"
#include "sim/PtyModule.h"
#include "support/SimLine.h"

using bus::Outcome;
using testsupport::LineBaud;
using testsupport::SimLine;

namespace {

QByteArray temperatureFrame(int station = 2, int start = 0, int count = 8)
{
    return message::temperature_read::Frame({std::uint8_t(station), 3, std::uint8_t(start), std::uint8_t(count)});
}

} // namespace

class tst_busmaster : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void oneAtATimeInOrder();
    void lateReplyIsDiscarded_data();
    void lateReplyIsDiscarded();
    void lateReplyIsDiscardedAcrossAReopen_data();
    void lateReplyIsDiscardedAcrossAReopen();
    void closedPortIsNotSent();
    void cancelReportsEveryTransactionOnce();
    void resultNamesItsPort();
    void lineGoesBackToItsSettings_data();
    void lineGoesBackToItsSettings();
    void framesKeepTheGapAfterAReply();
    void unshownTransactionRaisesNoSignals_data();
    void unshownTransactionRaisesNoSignals();
};

void tst_busmaster::outcomes_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("outcome");
    QTest::newRow("valid") << int(sim::FaultKind::None) << 2 << 0 << int(Outcome::Valid);
    QTest::newRow("another station") << int(sim::FaultKind::None) << 7 << 0 << int(Outcome::NoReply);
    QTest::newRow("unknown register") << int(sim::FaultKind::None) << 2 << 200 << int(Outcome::Exception);
    QTest::newRow("bad crc") << int(sim::FaultKind::BadCrc) << 2 << 0 << int(Outcome::Damaged);
    QTest::newRow("silent") << int(sim::FaultKind::NoReply) << 2 << 0 << int(Outcome::NoReply);
    QTest::newRow("short") << int(sim::FaultKind::Short) << 2 << 0 << int(Outcome::NoReply);
}

void tst_busmaster::outcomes()
{
    QFETCH(int, fault);
    QFETCH(int, station);
    QFETCH(int, start);
    QFETCH(int, outcome);
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.module.module().setFault({sim::FaultKind(fault), 1});
    QList<bus::Result> results;
    b.master.submit(bus::RegisterRead(temperatureFrame(station, start, 8)), this,
                    [&](const bus::Result &r) { results << r; });
    QTRY_VERIFY_WITH_TIMEOUT(b.master.idle() && !b.master.lineHeld(), 5000);
    QCOMPARE(results.size(), 1);
    QCOMPARE(int(results[0].outcome), outcome);
    if (results[0].valid())
        QCOMPARE(results[0].reply.size(), modbus::ReadReplyLength(8));
}

void tst_busmaster::oneAtATimeInOrder()
{
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    QList<int> order;
    int sentWhileOut = 0;
    bool out = false;
    connect(&b.master, &bus::Bus::sent, this, [&] {
        if (out)
            ++sentWhileOut;
        out = true;
    });
    for (int ch = 1; ch <= 8; ++ch)
        b.master.submit(bus::Request(message::coefficient_read::Frame(2, std::uint8_t(ch))), this,
                        [&, ch](const bus::Result &r) {
                            out = false;
                            QVERIFY(r.valid());
                            order << ch;
                        });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 8, 10000);
    QCOMPARE(order, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(sentWhileOut, 0);
}

// Replies late by 1.0x to 1.9x the time-out of the request they answer: the
// next request's reply is its own, or none, never the late one.
void tst_busmaster::lateReplyIsDiscarded_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("read");
    // How long the event loop is held, from 330 ms after the first request:
    // on a loaded machine the late reply and its guard's end come due in the
    // same wake-up, the reply still unread in the device when the next
    // request goes out.
    QTest::addColumn<int>("holdMs");
    QTest::newRow("read 250 ms late") << 250 << true << 0;
    QTest::newRow("read 380 ms late") << 380 << true << 0;
    QTest::newRow("read 380 ms late, loop held past its guard") << 380 << true << 150;
    QTest::newRow("read-back 1600 ms late") << 1600 << false << 0;
}

void tst_busmaster::lateReplyIsDiscarded()
{
    QFETCH(int, lateMs);
    QFETCH(bool, read);
    QFETCH(int, holdMs);
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    sim::Module &m = b.module.module();
    for (int ch = 1; ch <= 8; ++ch) {
        m.setSlope(ch, 1000000 + 1111 * ch);
        m.setTemperature(ch, 10.0 * ch);
    }
    m.setFault({sim::FaultKind::Late, lateMs});
    QList<bus::Result> results;
    for (int i = 0; i < 3; ++i) {
        const QByteArray frame = read ? temperatureFrame(2, i, 1)
                                      : message::coefficient_read::Frame(2, std::uint8_t(i + 1));
        b.master.submit(read ? bus::RegisterRead(frame) : bus::Request(frame), this,
                        [&](const bus::Result &r) { results << r; });
    }
    if (holdMs > 0)
        QTimer::singleShot(330, this, [holdMs] { QThread::msleep(holdMs); });
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 3 && !b.master.lineHeld(), 20000);
    for (int i = 0; i < 3; ++i) {
        if (!results[i].valid())
            continue;
        if (read) {
            const auto decoded = message::temperature_read::Decode(
                results[i].reply, {2, 3, std::uint8_t(i), 1}, QLocale::c());
            QVERIFY2(decoded.byChannel[i] && qAbs(*decoded.byChannel[i] - 10.0 * (i + 1)) < 0.2,
                     qPrintable(QStringLiteral("read %1 took another register's reply").arg(i)));
        } else {
            QCOMPARE(message::coefficient_read::Decode(results[i].reply)->slope, std::uint32_t(m.slope(i + 1)));
        }
    }
}

// The port is closed and opened again (the window's "保存设置", or the same
// port chosen again) while a reply is still on its way: after the first
// transaction got no answer, or was given up on the wire. Nothing in a reply
// names its register or channel; the next transaction, which the module
// answers in time, must get its own reply and not the late one.
void tst_busmaster::lateReplyIsDiscardedAcrossAReopen_data()
{
    QTest::addColumn<bool>("read");    // a register read (200 ms window), else a read-back (1 s)
    QTest::addColumn<int>("lateMs");   // how late the first reply comes
    QTest::addColumn<int>("reopenAt"); // ms after the first request reached the module
    QTest::addColumn<bool>("cancel");  // given up before the close (a port change)
    QTest::addColumn<int>("nextMs");   // how late the module answers the next request
    QTest::newRow("read without reply, closed in its guard") << true << 300 << 250 << false << 120;
    QTest::newRow("read-back cancelled on the wire, closed") << false << 1300 << 500 << true << 900;
    QTest::newRow("read-back closed on the wire") << false << 1300 << 500 << false << 900;
}

void tst_busmaster::lateReplyIsDiscardedAcrossAReopen()
{
    QFETCH(bool, read);
    QFETCH(int, lateMs);
    QFETCH(int, reopenAt);
    QFETCH(bool, cancel);
    QFETCH(int, nextMs);
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    sim::Module &m = b.module.module();
    for (int ch = 1; ch <= 8; ++ch) {
        if (read)
            m.setTemperature(ch, 10.0 * ch);
        else
            m.setSlope(ch, 1000000 + 1111 * ch);
    }
    const auto frame = [read](int i) {
        return read ? temperatureFrame(2, i, 1) : message::coefficient_read::Frame(2, std::uint8_t(i + 1));
    };
    const auto transaction = [read](const QByteArray &f) { return read ? bus::RegisterRead(f) : bus::Request(f); };
    m.setFault({sim::FaultKind::Late, lateMs});
    QSignalSpy requests(&b.module, &sim::PtyModule::requestReceived);
    QList<bus::Result> results;
    b.master.submit(transaction(frame(0)), this, [&](const bus::Result &r) { results << r; });
    QTRY_COMPARE(requests.size(), 1);
    m.setFault({sim::FaultKind::Late, nextMs}); // the first reply is on its way already
    QTest::qWait(reopenAt);
    if (cancel)
        b.master.cancelAll();
    b.link.setPortOpen(false);
    QVERIFY(b.link.setPortOpen(true));
    b.master.submit(transaction(frame(1)), this, [&](const bus::Result &r) { results << r; });
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 2 && b.settled(), 10000);
    QVERIFY(!results[0].valid());
    QVERIFY2(results[1].valid(), qPrintable(bus::FailureText(results[1])));
    if (read) {
        const auto decoded = message::temperature_read::Decode(results[1].reply, {2, 3, 1, 1}, QLocale::c());
        const auto truth = acquisition::TemperatureCelsius(m.temperatureWord(2));
        QVERIFY(truth && truth != acquisition::TemperatureCelsius(m.temperatureWord(1)));
        QCOMPARE(decoded.byChannel[1], truth);
    } else {
        QCOMPARE(message::coefficient_read::Decode(results[1].reply)->slope, std::uint32_t(m.slope(2)));
    }
}

void tst_busmaster::closedPortIsNotSent()
{
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.link.setPortOpen(false);
    QList<bus::Result> results;
    b.master.submit(bus::RegisterRead(temperatureFrame()), this, [&](const bus::Result &r) { results << r; });
    QVERIFY(results.isEmpty()); // never inside submit()
    QTRY_COMPARE(results.size(), 1);
    QCOMPARE(results[0].outcome, Outcome::NotSent);
    QCOMPARE(results[0].port.session, quint64(0));
}

void tst_busmaster::cancelReportsEveryTransactionOnce()
{
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.module.module().setFault({sim::FaultKind::NoReply, 0});
    QMap<quint64, int> seen;
    for (int i = 0; i < 4; ++i)
        b.master.submit(bus::Request(message::coefficient_read::Frame(2, 1)), this,
                        [&](const bus::Result &r) { ++seen[r.id]; });
    QTRY_VERIFY(!b.master.idle() && b.master.lineHeld());
    b.master.cancelAll();
    QTest::qWait(100);
    QCOMPARE(seen.size(), 4);
    for (int n : seen)
        QCOMPARE(n, 1);
}

void tst_busmaster::resultNamesItsPort()
{
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    const bus::PortId first = b.master.port();
    QCOMPARE(first.number, 12);
    QVERIFY(first.session != 0);
    b.link.setPortOpen(false);
    b.link.setPortOpen(true);
    QVERIFY(b.master.port().session != first.session);
    QList<bus::Result> results;
    b.master.submit(bus::RegisterRead(temperatureFrame()), this, [&](const bus::Result &r) { results << r; });
    QTRY_COMPARE(results.size(), 1);
    QCOMPARE(results[0].port, b.master.port());
}

// A transaction at a rate of its own: once nothing more is queued the line is
// back on the port's settings, with no other transaction to bring it back.
void tst_busmaster::lineGoesBackToItsSettings_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("answered") << int(sim::FaultKind::None) << false;
    QTest::newRow("no reply") << int(sim::FaultKind::NoReply) << false;
    QTest::newRow("cancelled on the wire") << int(sim::FaultKind::NoReply) << true;
}

void tst_busmaster::lineGoesBackToItsSettings()
{
    QFETCH(int, fault);
    QFETCH(bool, cancel);
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.module.module().setBaudRate(9600);
    b.module.module().setFault({sim::FaultKind(fault), 0});
    QCOMPARE(LineBaud(b.link), 19200);
    bus::Transaction t = bus::Request(temperatureFrame(2, 0, 1));
    t.baud = 9600;
    int sentAt = -1;
    connect(&b.master, &bus::Bus::sent, this, [&] { sentAt = LineBaud(b.link); });
    QList<bus::Result> results;
    b.master.submit(t, this, [&](const bus::Result &r) { results << r; });
    QTRY_VERIFY(sentAt >= 0);
    QCOMPARE(sentAt, 9600);
    if (cancel)
        b.master.cancelAll();
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 1 && b.master.idle() && !b.master.lineHeld(), 5000);
    QCOMPARE(results[0].outcome, cancel ? Outcome::Cancelled : fault ? Outcome::NoReply : Outcome::Valid);
    QCOMPARE(LineBaud(b.link), 19200);
    QCOMPARE(b.link.Settings(), QStringLiteral("19200,N,8,1"));
}

// The bus takes 3.5 quiet character times as the end of a frame: after a
// reply, and after bytes that follow it, the next frame waits for them.
void tst_busmaster::framesKeepTheGapAfterAReply()
{
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.link.setSettings(QStringLiteral("9600,N,8,1"));
    b.module.module().setFault({sim::FaultKind::Extra, 3});
    QElapsedTimer clock;
    clock.start();
    qint64 replyAt = -1;
    QList<double> gapsMs;
    connect(&b.module, &sim::PtyModule::replySent, this, [&] { replyAt = clock.nsecsElapsed(); });
    connect(&b.module, &sim::PtyModule::bytesReceived, this, [&] {
        if (replyAt >= 0)
            gapsMs << (clock.nsecsElapsed() - replyAt) / 1e6;
        replyAt = -1;
    });
    int answered = 0;
    for (int ch = 1; ch <= 4; ++ch)
        b.master.submit(bus::Request(message::coefficient_read::Frame(2, std::uint8_t(ch))), this,
                        [&](const bus::Result &r) { answered += r.valid(); });
    QTRY_VERIFY_WITH_TIMEOUT(b.master.idle() && !b.master.lineHeld(), 10000);
    QCOMPARE(answered, 4);
    QCOMPARE(gapsMs.size(), 3);
    for (double gap : gapsMs)
        QVERIFY2(gap >= bus::WireMs(7, 9600) / 2, qPrintable(QStringLiteral("%1 ms of silence").arg(gap)));
}

// The window shows every transaction's frame, bytes and lamp from the bus's
// signals; a transaction not to be shown gets only its own outcome.
void tst_busmaster::unshownTransactionRaisesNoSignals_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("outcome");
    QTest::newRow("valid") << int(sim::FaultKind::None) << 0 << int(Outcome::Valid);
    QTest::newRow("damaged") << int(sim::FaultKind::BadCrc) << 0 << int(Outcome::Damaged);
    QTest::newRow("short") << int(sim::FaultKind::Short) << 1 << int(Outcome::NoReply);
    // Each reply comes in the guard after its own time-out.
    QTest::newRow("late") << int(sim::FaultKind::Late) << 400 << int(Outcome::NoReply);
}

void tst_busmaster::unshownTransactionRaisesNoSignals()
{
    QFETCH(int, fault);
    QFETCH(int, param);
    QFETCH(int, outcome);
    SimLine b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.module.module().setFault({sim::FaultKind(fault), param});
    QSignalSpy sent(&b.master, &bus::Bus::sent);
    QSignalSpy finished(&b.master, &bus::Bus::finished);
    int receivedBefore = 0; // before the shown one went out: bytes of the other
    int receivedAfter = 0;
    connect(&b.master, &bus::Bus::received, this, [&] { ++(sent.isEmpty() ? receivedBefore : receivedAfter); });
    QList<bus::Result> results;
    for (bool shown : {false, true}) {
        bus::Transaction t = bus::Request(temperatureFrame(2, 0, 1));
        t.replyMs = 300;
        t.shown = shown;
        b.master.submit(t, this, [&](const bus::Result &r) { results << r; });
    }
    QTRY_VERIFY_WITH_TIMEOUT(results.size() == 2 && b.master.idle() && !b.master.lineHeld(), 5000);
    for (const bus::Result &r : results)
        QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(receivedBefore, 0);
    QVERIFY(receivedAfter >= 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].value<bus::Result>().id, results[1].id);
}

QTEST_MAIN(tst_busmaster)
#include "tst_busmaster.moc"

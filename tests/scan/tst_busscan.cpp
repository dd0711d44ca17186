// The bus scan without a window: the bus master on a SerialLink to the
// pseudo-terminal of the simulated module, whose station and baud rate the
// scan has to find; and the probes it hands a scripted bus. (A device pulled
// out mid-scan: tst_busscanlost.)

#include <QElapsedTimer>
#include <QtTest>

#include "bus/BusMaster.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "scan/BusScan.h"
#include "sim/PtyModule.h"
#include "support/FakeBus.h"
#include "support/SimLine.h"

using scan::BusScan;
using scan::ScanEnd;
using scan::ScanHit;
using scan::ScanPlan;
using scan::ScanRate;

namespace {

// The scripted bus, keeping every transaction as it was handed over.
class RecordingBus : public testsupport::FakeBus {
public:
    QList<bus::Transaction> transactions;
    quint64 submit(const bus::Transaction &t, QObject *context, bus::Done done) override
    {
        transactions << t;
        return FakeBus::submit(t, context, std::move(done));
    }
};

ScanPlan planOf(int first, int last, const QList<int> &bauds, bool stopAtFirst = false, int timeoutMs = 0)
{
    ScanPlan plan;
    plan.firstStation = first;
    plan.lastStation = last;
    for (int baud : bauds)
        plan.rates.append({baud, timeoutMs > 0 ? timeoutMs : scan::DefaultReplyTimeoutMs(baud)});
    plan.stopAtFirst = stopAtFirst;
    return plan;
}

// How a scan ended and what it found, with the time each probe went out.
struct Run {
    bool ended = false;
    ScanEnd how = ScanEnd::Cancelled;
    QList<ScanHit> hits;
    QList<qint64> probeAtMs;  // per probe, from the start
    QList<int> probeStation;
    qint64 foundAtMs = -1;
    qint64 endedAtMs = -1;
};

// Starts `plan` and runs the event loop until the scan ends or `limitMs` passes.
Run scanAndWait(BusScan &scan, const ScanPlan &plan, int limitMs = 120000)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    QObject guard;
    QObject::connect(&scan, &BusScan::probing, &guard, [&](int station, int, int, int) {
        run.probeAtMs << clock.elapsed();
        run.probeStation << station;
    });
    QObject::connect(&scan, &BusScan::found, &guard, [&](const ScanHit &hit) {
        run.hits << hit;
        if (run.foundAtMs < 0)
            run.foundAtMs = clock.elapsed();
    });
    QObject::connect(&scan, &BusScan::finished, &guard, [&](ScanEnd how) {
        run.ended = true;
        run.how = how;
        run.endedAtMs = clock.elapsed();
    });
    const QString refusal = scan.start(plan);
    if (!refusal.isEmpty())
        qWarning("scan refused: %s", qPrintable(refusal));
    else
        (void)QTest::qWaitFor([&] { return run.ended; }, limitMs);
    return run;
}

} // namespace

class tst_busscan : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void planProblems_data();
    void planProblems();
    void defaultPlanFitsTheBound();
    void findsTheModuleAtItsRate_data();
    void findsTheModuleAtItsRate();
    void stopsAtTheFirstModule();
    void probeEndsWhenTheReplyIsComplete_data();
    void probeEndsWhenTheReplyIsComplete();
    void silenceBetweenFrames();
    void silentBusEndsWithinTheBound();
    void cancelRestoresThePort_data();
    void cancelRestoresThePort();
    void refusals();
    void probesAsHandedToTheBus();
    void outcomesOfTheBus_data();
    void outcomesOfTheBus();
    void clearForgetsTheResults();

private:
    // The scan is over and the bus has put the line back on the port's rate.
    bool lineBackOn(int baud);

    std::unique_ptr<testsupport::SimLine> m_line;
    sim::PtyModule *m_sim = nullptr;
    SerialLink *m_link = nullptr;
    bus::BusMaster *m_bus = nullptr;
    // Requests the module took in, at its rate or as noise at another.
    int m_heard = 0;
};

void tst_busscan::init()
{
    qRegisterMetaType<scan::ScanHit>();
    qRegisterMetaType<scan::ScanEnd>();
    m_line = std::make_unique<testsupport::SimLine>();
    m_sim = &m_line->module;
    m_link = &m_line->link;
    m_bus = &m_line->master;
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
    m_sim->module().setStation(37);
    m_sim->module().setBaudRate(9600);
    m_sim->module().setTemperature(1, 23.4);
    m_heard = 0;
    connect(m_sim, &sim::PtyModule::requestReceived, this, [this] { ++m_heard; });
    connect(m_sim, &sim::PtyModule::wrongBaudRate, this, [this] { ++m_heard; });
    m_link->setCommPort(testsupport::SimLine::kPort);
    m_link->setSettings(QStringLiteral("19200,N,8,1"));
    QVERIFY(m_link->setPortOpen(true));
    m_link->setRThreshold(1);
}

void tst_busscan::cleanup()
{
    m_bus = nullptr;
    m_link = nullptr;
    m_sim = nullptr;
    m_line.reset();
}

bool tst_busscan::lineBackOn(int baud)
{
    return QTest::qWaitFor([&] { return m_bus->idle() && !m_bus->lineHeld(); }, 10000) && testsupport::LineBaud(*m_link) == baud;
}

void tst_busscan::planProblems_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("withRates");
    QTest::addColumn<bool>("ok");
    QTest::newRow("whole range") << 1 << 247 << 60 << true << true;
    QTest::newRow("one station") << 37 << 37 << 60 << true << true;
    QTest::newRow("station 0") << 0 << 10 << 60 << true << false;
    QTest::newRow("station 248") << 1 << 248 << 60 << true << false;
    QTest::newRow("first above last") << 20 << 10 << 60 << true << false;
    QTest::newRow("no baud rate") << 1 << 247 << 60 << false << false;
    QTest::newRow("time-out too short") << 1 << 247 << 9 << true << false;
    QTest::newRow("time-out too long") << 1 << 247 << 1001 << true << false;
}

void tst_busscan::planProblems()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, timeoutMs);
    QFETCH(bool, withRates);
    QFETCH(bool, ok);
    ScanPlan plan = planOf(first, last, withRates ? QList<int>{9600, 19200} : QList<int>{}, false, timeoutMs);
    QCOMPARE(scan::PlanProblem(plan).isEmpty(), ok);
    if (ok)
        return;
    // A plan that cannot run is refused before anything is sent.
    BusScan scan(*m_bus);
    QCOMPARE(scan.start(plan), scan::PlanProblem(plan));
    QVERIFY(!scan.running());
    QVERIFY(m_bus->idle());
    QTest::qWait(50);
    QCOMPARE(m_heard, 0);
}

void tst_busscan::defaultPlanFitsTheBound()
{
    // Both rates, every station, the default time-outs: at most about 45 s
    // when nobody answers.
    const ScanPlan plan = planOf(1, 247, {9600, 19200});
    QCOMPARE(scan::ProbeCount(plan), 494);
    QVERIFY2(scan::SilentScanMs(plan) <= 45000, qPrintable(QString::number(scan::SilentScanMs(plan))));
    // Every gap is at least 3.5 character times of 11 bits.
    for (int baud : {1200, 9600, 19200, 115200})
        QVERIFY(scan::FrameGapMs(baud) >= 3.5 * 11 * 1000 / baud);
}

void tst_busscan::findsTheModuleAtItsRate_data()
{
    QTest::addColumn<int>("moduleBaud");  // 0: answers at any rate
    QTest::addColumn<QList<int>>("bauds");
    QTest::addColumn<QList<int>>("foundAt");
    QTest::newRow("9600 module, both rates") << 9600 << QList<int>{9600, 19200} << QList<int>{9600};
    QTest::newRow("9600 module, 19200 only") << 9600 << QList<int>{19200} << QList<int>{};
    QTest::newRow("19200 module, both rates") << 19200 << QList<int>{9600, 19200} << QList<int>{19200};
    QTest::newRow("any-rate module, both rates") << 0 << QList<int>{9600, 19200} << QList<int>{9600, 19200};
}

void tst_busscan::findsTheModuleAtItsRate()
{
    QFETCH(int, moduleBaud);
    QFETCH(QList<int>, bauds);
    QFETCH(QList<int>, foundAt);
    m_sim->module().setBaudRate(moduleBaud);
    QSignalSpy onComm(m_link, &SerialLink::OnComm);
    BusScan scan(*m_bus);
    const ScanPlan plan = planOf(33, 41, bauds);
    const Run run = scanAndWait(scan, plan);
    QVERIFY(run.ended);
    QCOMPARE(run.how, ScanEnd::Completed);
    QCOMPARE(scan.probesDone(), scan::ProbeCount(plan));
    QCOMPARE(m_heard, scan::ProbeCount(plan));  // one request per probe, no repeats
    QCOMPARE(run.hits.size(), foundAt.size());
    for (int i = 0; i < foundAt.size(); ++i) {
        QCOMPARE(run.hits[i].station, 37);
        QCOMPARE(run.hits[i].baud, foundAt[i]);
        QCOMPARE(run.hits[i].status, modbus::ReplyStatus::Valid);
        QCOMPARE(run.hits[i].firstWord, m_sim->module().temperatureWord(1));  // what channel 1 reads
    }
    QCOMPARE(scan.hits().size(), foundAt.size());
    // Nothing but the bus master heard the scan's replies, and the line is
    // back on the port's own rate.
    QCOMPARE(onComm.size(), 0);
    QVERIFY(lineBackOn(19200));
    QCOMPARE(m_link->Settings(), QStringLiteral("19200,N,8,1"));
}

void tst_busscan::stopsAtTheFirstModule()
{
    BusScan scan(*m_bus);
    const Run run = scanAndWait(scan, planOf(1, 247, {9600, 19200}, true));
    QVERIFY(run.ended);
    QCOMPARE(run.how, ScanEnd::StoppedAtFirst);
    QCOMPARE(run.hits.size(), 1);
    QCOMPARE(run.hits[0].station, 37);
    QCOMPARE(run.hits[0].baud, 9600);
    QCOMPARE(scan.probesDone(), 37);
    QCOMPARE(m_heard, 37);  // nothing is sent after the module answered
    QVERIFY2(run.endedAtMs - run.foundAtMs < 1000,
             qPrintable(QStringLiteral("ended %1 ms after finding").arg(run.endedAtMs - run.foundAtMs)));
    QVERIFY(lineBackOn(19200));
}

void tst_busscan::probeEndsWhenTheReplyIsComplete_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("normal reply, 7 bytes") << false;
    QTest::newRow("exception reply, 5 bytes") << true;
}

void tst_busscan::probeEndsWhenTheReplyIsComplete()
{
    QFETCH(bool, busy);
    if (busy)
        m_sim->module().setFault({sim::FaultKind::Busy, 0});
    // With the longest time-out, a probe that waited for it would take a second.
    BusScan scan(*m_bus);
    const Run run = scanAndWait(scan, planOf(36, 38, {9600}, false, scan::kMaxReplyTimeoutMs));
    QVERIFY(run.ended);
    QCOMPARE(run.hits.size(), 1);
    const ScanHit &hit = run.hits[0];
    QCOMPARE(hit.station, 37);
    if (busy) {
        QCOMPARE(hit.status, modbus::ReplyStatus::Exception);
        QCOMPARE(hit.exceptionCode, sim::kDeviceBusy);
        QCOMPARE(hit.reply.size(), 5);
    } else {
        QCOMPARE(hit.status, modbus::ReplyStatus::Valid);
        QCOMPARE(hit.reply.size(), 7);
    }
    QCOMPARE(run.probeStation, (QList<int>{36, 37, 38}));
    const qint64 probe37 = run.probeAtMs[2] - run.probeAtMs[1];
    QVERIFY2(probe37 < 600, qPrintable(QStringLiteral("the answered probe took %1 ms").arg(probe37)));
    // The silent ones wait for their whole time-out.
    QVERIFY(run.probeAtMs[1] - run.probeAtMs[0] >= scan::kMaxReplyTimeoutMs);
}

void tst_busscan::silenceBetweenFrames()
{
    // The module answers at any rate, with three bytes of noise after its
    // reply: the next request waits 3.5 character times after the last byte.
    m_sim->module().setBaudRate(0);
    m_sim->module().setFault({sim::FaultKind::Extra, 3});
    QElapsedTimer clock;
    clock.start();
    qint64 replyAt = -1;
    qint64 nextRequestAt = -1;
    connect(m_sim, &sim::PtyModule::replySent, this, [&] { replyAt = clock.nsecsElapsed(); });
    connect(m_sim, &sim::PtyModule::bytesReceived, this, [&] {
        if (replyAt >= 0 && nextRequestAt < 0)
            nextRequestAt = clock.nsecsElapsed();
    });
    BusScan scan(*m_bus);
    const Run run = scanAndWait(scan, planOf(37, 38, {9600}));
    QVERIFY(run.ended);
    QCOMPARE(run.hits.size(), 1);
    QVERIFY(nextRequestAt > replyAt);
    const double gapMs = (nextRequestAt - replyAt) / 1e6;
    QVERIFY2(gapMs >= scan::WireMs(7, 9600) / 2, qPrintable(QStringLiteral("%1 ms of silence").arg(gapMs)));
}

void tst_busscan::silentBusEndsWithinTheBound()
{
    m_sim->module().setStation(200);
    const ScanPlan plan = planOf(1, 30, {9600, 19200});
    BusScan scan(*m_bus);
    const Run run = scanAndWait(scan, plan);
    QVERIFY(run.ended);
    QCOMPARE(run.how, ScanEnd::Completed);
    QVERIFY(run.hits.isEmpty());
    QCOMPARE(m_heard, 60);
    // Each probe waits its time-out, and not much more; a loaded machine
    // gets twice the time and two seconds besides.
    const qint64 bound = scan::SilentScanMs(plan);
    QVERIFY2(scan.elapsedMs() >= bound * 9 / 10 && scan.elapsedMs() <= 2 * bound + 2000,
             qPrintable(QStringLiteral("%1 ms for a plan of %2 ms").arg(scan.elapsedMs()).arg(bound)));
}

void tst_busscan::cancelRestoresThePort_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("scannedBaud");
    QTest::newRow("port at 19200, scanning 9600") << QStringLiteral("19200,N,8,1") << 9600;
    QTest::newRow("port at 9600, scanning 19200") << QStringLiteral("9600,N,8,1") << 19200;
}

void tst_busscan::cancelRestoresThePort()
{
    QFETCH(QString, settings);
    QFETCH(int, scannedBaud);
    m_link->setSettings(settings);
    const int portBaud = settings.section(QLatin1Char(','), 0, 0).toInt();
    m_sim->module().setStation(200);
    control::BatchGate gate;
    BusScan scan(*m_bus, &gate);
    QSignalSpy finished(&scan, &BusScan::finished);
    QCOMPARE(scan.start(planOf(1, 247, {scannedBaud})), QString());
    QCOMPARE(gate.running(), scan::ScanName());
    QTRY_VERIFY_WITH_TIMEOUT(scan.probesDone() >= 5, 30000);
    scan.cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::Cancelled);
    QVERIFY(!scan.running());
    QVERIFY(!gate.busy());
    const int heard = m_heard;
    // The probe on the wire runs out and no other follows; the line goes back
    // to the port's rate without a request to take it there.
    QVERIFY(lineBackOn(portBaud));
    QVERIFY(m_heard <= heard + 1);
    QCOMPARE(m_link->Settings(), settings);

    // The port reads again, at its own rate: a module that hears only that
    // rate answers.
    m_sim->module().setStation(2);
    m_sim->module().setBaudRate(portBaud);
    QList<bus::Result> results;
    m_bus->submit(bus::RegisterRead(modbus::ReadRequestFrame(2, 3, 0, 2)), this,
                  [&](const bus::Result &r) { results << r; });
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 5000);
    QCOMPARE(results[0].outcome, bus::Outcome::Valid);
    QCOMPARE(results[0].reply.size(), 9);
}

void tst_busscan::refusals()
{
    control::BatchGate gate;
    BusScan first(*m_bus, &gate);
    BusScan second(*m_bus, &gate);
    QCOMPARE(first.start(planOf(1, 247, {9600})), QString());
    // One bus, one scan; no batch starts meanwhile.
    QCOMPARE(second.start(planOf(1, 247, {9600})), QStringLiteral("串口正被占用，无法查找模块"));
    QVERIFY(!second.running());
    QCOMPARE(gate.tryStart(QStringLiteral("批量读出参数")),
             QStringLiteral("查找模块正在进行，批量读出参数未开始。请等查找模块结束后再试。"));
    first.cancel();
    QVERIFY(!gate.busy());

    // Not while a request of the window's is out: it would go between the probes.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->idle() && !m_bus->lineHeld(), 10000);
    m_bus->submit(bus::Request(modbus::ReadRequestFrame(2, 3, 0, 2)), this, [](const bus::Result &) {});
    QCOMPARE(first.start(planOf(1, 247, {9600})), QStringLiteral("串口正被占用，无法查找模块"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->idle(), 10000);

    // Nor while another batch runs, which the gate names.
    QVERIFY(gate.tryStart(QStringLiteral("批量读出参数")).isEmpty());
    QCOMPARE(first.start(planOf(1, 247, {9600})),
             QStringLiteral("批量读出参数正在进行，查找模块未开始。请等批量读出参数结束后再试。"));
    gate.end(QStringLiteral("批量读出参数"));

    m_link->setPortOpen(false);
    QCOMPARE(first.start(planOf(1, 247, {9600})), QStringLiteral("串口未打开，无法查找模块"));
    QVERIFY(!first.running());
    QVERIFY(!gate.busy());
}

// What the scan hands the bus: one probe at a time, station by station and
// rate by rate, each at its own rate with its wire time and time-out.
void tst_busscan::probesAsHandedToTheBus()
{
    RecordingBus fake;
    BusScan scan(fake);
    QSignalSpy finished(&scan, &BusScan::finished);
    int mostQueued = 0;
    connect(&fake, &bus::Bus::sent, this, [&] { mostQueued = std::max<int>(mostQueued, !fake.idle()); });
    QCOMPARE(scan.start(planOf(5, 7, {9600, 19200})), QString());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::Completed);
    QCOMPARE(mostQueued, 0); // the next probe is handed over only once the last one ended
    QCOMPARE(fake.transactions.size(), 6);
    const QList<int> stations{5, 6, 7, 5, 6, 7};
    for (int i = 0; i < 6; ++i) {
        const bus::Transaction &t = fake.transactions[i];
        const int baud = i < 3 ? 9600 : 19200;
        QCOMPARE(t.frame, modbus::ReadRequestFrame(std::uint8_t(stations[i]), 3, 0, 1));
        QCOMPARE(t.expected.station, std::uint8_t(stations[i]));
        QCOMPARE(t.expected.length, 7);
        QCOMPARE(t.baud, baud);
        // Wire time of the eight request bytes (9.2 and 4.6 ms), rounded up, and the time-out.
        QCOMPARE(t.replyMs, baud == 9600 ? 10 + 100 : 5 + 60);
        QVERIFY(!t.fullWindow);
        QCOMPARE(t.guardMs, 0);
    }
    QCOMPARE(fake.frames.size(), 6);
}

void tst_busscan::outcomesOfTheBus_data()
{
    QTest::addColumn<QByteArray>("reply");  // empty: silence
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("exceptionCode");
    QByteArray valid = QByteArray::fromHex("0603020123");
    modbus::AppendCrc(valid);
    QByteArray exception = QByteArray::fromHex("068302");
    modbus::AppendCrc(exception);
    QByteArray otherStation = QByteArray::fromHex("0703020123");
    modbus::AppendCrc(otherStation);
    QByteArray badCrc = valid;
    badCrc[6] = char(badCrc[6] ^ 0x55);
    QTest::newRow("valid") << valid << true << 0;
    QTest::newRow("exception") << exception << true << 2;
    QTest::newRow("another station's words") << otherStation << false << 0;
    QTest::newRow("bad crc") << badCrc << false << 0;
    QTest::newRow("silence") << QByteArray() << false << 0;
}

void tst_busscan::outcomesOfTheBus()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, found);
    QFETCH(int, exceptionCode);
    RecordingBus fake;
    fake.respond = [&](const QByteArray &frame) -> std::optional<QByteArray> {
        if (frame[0] == 6 && !reply.isEmpty())
            return reply;
        return std::nullopt;
    };
    BusScan scan(fake);
    QSignalSpy finished(&scan, &BusScan::finished);
    QCOMPARE(scan.start(planOf(5, 7, {9600})), QString());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::Completed);
    QCOMPARE(scan.probesDone(), 3);
    QCOMPARE(scan.hits().size(), found ? 1 : 0);
    if (!found)
        return;
    const ScanHit hit = scan.hits()[0];
    QCOMPARE(hit.station, 6);
    QCOMPARE(hit.baud, 9600);
    QCOMPARE(hit.reply, reply);
    QCOMPARE(hit.status, exceptionCode ? modbus::ReplyStatus::Exception : modbus::ReplyStatus::Valid);
    QCOMPARE(int(hit.exceptionCode), exceptionCode);
    QCOMPARE(hit.firstWord, std::uint16_t(exceptionCode ? 0 : 0x0123));
}

// A port change drops what the bus holds and clears the results; a closed
// port ends the scan as a lost one.
void tst_busscan::clearForgetsTheResults()
{
    RecordingBus fake;
    fake.respond = [](const QByteArray &frame) -> std::optional<QByteArray> {
        if (frame[0] != 5)
            return std::nullopt;
        QByteArray reply = QByteArray::fromHex("0503020064");
        modbus::AppendCrc(reply);
        return reply;
    };
    control::BatchGate gate;
    BusScan scan(fake, &gate);
    QSignalSpy finished(&scan, &BusScan::finished);
    QCOMPARE(scan.start(planOf(1, 247, {9600})), QString());
    QTRY_VERIFY(scan.probesDone() >= 10);
    fake.cancelAll();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::Cancelled);
    QCOMPARE(scan.hits().size(), 1);
    QVERIFY(!gate.busy());
    scan.clear();
    QVERIFY(scan.hits().isEmpty());
    QCOMPARE(scan.probesDone(), 0);
    QCOMPARE(scan.elapsedMs(), 0);

    // clear() during a scan ends it first.
    QCOMPARE(scan.start(planOf(1, 247, {9600})), QString());
    QTRY_VERIFY(scan.probesDone() >= 10);
    scan.clear();
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.last().first().value<ScanEnd>(), ScanEnd::Cancelled);
    QVERIFY(!scan.running() && scan.hits().isEmpty() && !gate.busy());
    // Its last probe still ends on the bus before another scan may start.
    QCOMPARE(scan.start(planOf(1, 247, {9600})), QStringLiteral("串口正被占用，无法查找模块"));
    QTRY_VERIFY(fake.idle());

    // The port closes under the scan.
    QCOMPARE(scan.start(planOf(1, 247, {9600})), QString());
    QTRY_VERIFY(scan.probesDone() >= 3);
    fake.open = false;
    QTRY_COMPARE(finished.size(), 3);
    QCOMPARE(finished.last().first().value<ScanEnd>(), ScanEnd::PortLost);
    QVERIFY(!gate.busy());
}

QTEST_GUILESS_MAIN(tst_busscan)
#include "tst_busscan.moc"

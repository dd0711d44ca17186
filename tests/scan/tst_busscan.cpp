// The bus scan without a window: a SerialLink on the pseudo-terminal of the
// simulated module, whose station and baud rate the scan has to find.

#include <QElapsedTimer>
#include <QtTest>

#include "link/BusScan.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

using modbus::BusScan;
using modbus::ScanEnd;
using modbus::ScanHit;
using modbus::ScanPlan;
using modbus::ScanRate;

Q_DECLARE_METATYPE(modbus::ScanHit)
Q_DECLARE_METATYPE(modbus::ScanEnd)

namespace {

constexpr int kPort = 12;

ScanPlan planOf(int first, int last, const QList<int> &bauds, bool stopAtFirst = false, int timeoutMs = 0)
{
    ScanPlan plan;
    plan.firstStation = first;
    plan.lastStation = last;
    for (int baud : bauds)
        plan.rates.append({baud, timeoutMs > 0 ? timeoutMs : modbus::DefaultReplyTimeoutMs(baud)});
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
    void vanishedDeviceEndsTheScan();
    void refusals();

private:
    std::unique_ptr<testsupport::ProgramDir> m_dir;
    std::unique_ptr<sim::PtyModule> m_sim;
    std::unique_ptr<SerialLink> m_link;
    // Requests the module took in, at its rate or as noise at another.
    int m_heard = 0;
};

void tst_busscan::init()
{
    qRegisterMetaType<modbus::ScanHit>();
    qRegisterMetaType<modbus::ScanEnd>();
    m_dir = std::make_unique<testsupport::ProgramDir>();
    m_sim = std::make_unique<sim::PtyModule>(m_dir->path(), kPort);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
    m_sim->module().setStation(37);
    m_sim->module().setBaudRate(9600);
    m_sim->module().setTemperature(1, 23.4);
    m_heard = 0;
    connect(m_sim.get(), &sim::PtyModule::requestReceived, this, [this] { ++m_heard; });
    connect(m_sim.get(), &sim::PtyModule::wrongBaudRate, this, [this] { ++m_heard; });
    m_link = std::make_unique<SerialLink>(m_dir->path());
    m_link->setCommPort(kPort);
    m_link->setSettings(QStringLiteral("19200,N,8,1"));
    QVERIFY(m_link->setPortOpen(true));
    m_link->setRThreshold(1);
}

void tst_busscan::cleanup()
{
    m_link.reset();
    m_sim.reset();
    m_dir.reset();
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
    QCOMPARE(modbus::PlanProblem(plan).isEmpty(), ok);
    if (ok)
        return;
    // A plan that cannot run is refused before anything is sent.
    BusScan scan(*m_link);
    QCOMPARE(scan.start(plan), modbus::PlanProblem(plan));
    QVERIFY(!scan.running());
    QVERIFY(!m_link->Lent());
}

void tst_busscan::defaultPlanFitsTheBound()
{
    // Both rates, every station, the default time-outs: at most about 45 s
    // when nobody answers.
    const ScanPlan plan = planOf(1, 247, {9600, 19200});
    QCOMPARE(modbus::ProbeCount(plan), 494);
    QVERIFY2(modbus::SilentScanMs(plan) <= 45000, qPrintable(QString::number(modbus::SilentScanMs(plan))));
    // Every gap is at least 3.5 character times of 11 bits.
    for (int baud : {1200, 9600, 19200, 115200})
        QVERIFY(modbus::FrameGapMs(baud) >= 3.5 * 11 * 1000 / baud);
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
    QSignalSpy onComm(m_link.get(), &SerialLink::OnComm);
    BusScan scan(*m_link);
    const ScanPlan plan = planOf(33, 41, bauds);
    const Run run = scanAndWait(scan, plan);
    QVERIFY(run.ended);
    QCOMPARE(run.how, ScanEnd::Completed);
    QCOMPARE(scan.probesDone(), modbus::ProbeCount(plan));
    QCOMPARE(m_heard, modbus::ProbeCount(plan));  // one request per probe, no repeats
    QCOMPARE(run.hits.size(), foundAt.size());
    for (int i = 0; i < foundAt.size(); ++i) {
        QCOMPARE(run.hits[i].station, 37);
        QCOMPARE(run.hits[i].baud, foundAt[i]);
        QCOMPARE(run.hits[i].status, modbus::ReplyStatus::Valid);
        QCOMPARE(run.hits[i].firstWord, m_sim->module().temperatureWord(1));  // what channel 1 reads
    }
    QCOMPARE(scan.hits().size(), foundAt.size());
    // The window's receive event never saw the scan's replies, and the port
    // is the window's again.
    QCOMPARE(onComm.size(), 0);
    QVERIFY(!m_link->Lent());
    QCOMPARE(m_link->Settings(), QStringLiteral("19200,N,8,1"));
}

void tst_busscan::stopsAtTheFirstModule()
{
    BusScan scan(*m_link);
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
    QVERIFY(!m_link->Lent());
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
    BusScan scan(*m_link);
    const Run run = scanAndWait(scan, planOf(36, 38, {9600}, false, modbus::kMaxReplyTimeoutMs));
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
    QVERIFY(run.probeAtMs[1] - run.probeAtMs[0] >= modbus::kMaxReplyTimeoutMs);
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
    connect(m_sim.get(), &sim::PtyModule::replySent, this, [&] { replyAt = clock.nsecsElapsed(); });
    connect(m_sim.get(), &sim::PtyModule::bytesReceived, this, [&] {
        if (replyAt >= 0 && nextRequestAt < 0)
            nextRequestAt = clock.nsecsElapsed();
    });
    BusScan scan(*m_link);
    const Run run = scanAndWait(scan, planOf(37, 38, {9600}));
    QVERIFY(run.ended);
    QCOMPARE(run.hits.size(), 1);
    QVERIFY(nextRequestAt > replyAt);
    const double gapMs = (nextRequestAt - replyAt) / 1e6;
    QVERIFY2(gapMs >= modbus::WireMs(7, 9600) / 2, qPrintable(QStringLiteral("%1 ms of silence").arg(gapMs)));
}

void tst_busscan::silentBusEndsWithinTheBound()
{
    m_sim->module().setStation(200);
    const ScanPlan plan = planOf(1, 30, {9600, 19200});
    BusScan scan(*m_link);
    const Run run = scanAndWait(scan, plan);
    QVERIFY(run.ended);
    QCOMPARE(run.how, ScanEnd::Completed);
    QVERIFY(run.hits.isEmpty());
    QCOMPARE(m_heard, 60);
    // Each probe waits its time-out, and not much more; a loaded machine
    // gets twice the time and two seconds besides.
    const qint64 bound = modbus::SilentScanMs(plan);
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
    BusScan scan(*m_link);
    QSignalSpy finished(&scan, &BusScan::finished);
    QCOMPARE(scan.start(planOf(1, 247, {scannedBaud})), QString());
    QTRY_VERIFY_WITH_TIMEOUT(scan.probesDone() >= 5, 30000);
    scan.cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::Cancelled);
    QVERIFY(!scan.running());
    QVERIFY(!m_link->Lent());
    QCOMPARE(m_link->Settings(), settings);

    // The port sends again, at its own rate: a module that hears only that
    // rate answers, and the reply raises the receive event.
    m_sim->module().setStation(2);
    m_sim->module().setBaudRate(portBaud);
    m_link->setRThreshold(9);
    QSignalSpy onComm(m_link.get(), &SerialLink::OnComm);
    QVERIFY(m_link->Output(modbus::ReadRequestFrame(2, 3, 0, 2)));
    QVERIFY(onComm.wait(5000));
    QCOMPARE(m_link->InBufferCount(), 9);
}

void tst_busscan::vanishedDeviceEndsTheScan()
{
    m_sim->module().setStation(200);
    BusScan scan(*m_link);
    QSignalSpy finished(&scan, &BusScan::finished);
    QCOMPARE(scan.start(planOf(1, 247, {9600})), QString());
    QTRY_VERIFY_WITH_TIMEOUT(scan.probesDone() >= 2, 30000);
    m_sim->vanish();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::PortLost);
    QVERIFY(!m_link->Lent());
    // The device comes back and the port reopens on its own rate.
    QVERIFY(m_sim->reappear());
    QTRY_VERIFY_WITH_TIMEOUT(m_link->PortOpen(), 10000);
    m_sim->module().setStation(2);
    m_sim->module().setBaudRate(19200);
    m_link->setRThreshold(9);
    QSignalSpy onComm(m_link.get(), &SerialLink::OnComm);
    QVERIFY(m_link->Output(modbus::ReadRequestFrame(2, 3, 0, 2)));
    QVERIFY(onComm.wait(5000));
}

void tst_busscan::refusals()
{
    BusScan first(*m_link);
    BusScan second(*m_link);
    QCOMPARE(first.start(planOf(1, 247, {9600})), QString());
    // One port, one scan; the window's own requests are refused meanwhile.
    QVERIFY(!second.start(planOf(1, 247, {9600})).isEmpty());
    QVERIFY(!m_link->Output(modbus::ReadRequestFrame(2, 3, 0, 2)));
    first.cancel();
    QVERIFY(m_link->Output(modbus::ReadRequestFrame(2, 3, 0, 2)));

    m_link->setPortOpen(false);
    QVERIFY(!first.start(planOf(1, 247, {9600})).isEmpty());
    QVERIFY(!first.running());
}

QTEST_GUILESS_MAIN(tst_busscan)
#include "tst_busscan.moc"

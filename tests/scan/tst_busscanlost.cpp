// The bus scan when its device is pulled out mid-scan: the scan ends as
// "port lost", and once the simulated module is back under its name the link
// reopens it and the bus master reads on the port's own rate. The device
// vanishes and returns while the link holds its name, so this case holds the
// pseudo-terminal lock; the rest of the scan's tests (tst_busscan) need not.

#include <QtTest>

#include "bus/BusMaster.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "scan/BusScan.h"
#include "sim/PtyModule.h"
#include "support/SimLine.h"

using scan::BusScan;
using scan::ScanEnd;

class tst_busscanlost : public QObject {
    Q_OBJECT
private slots:
    void vanishedDeviceEndsTheScan();
};

void tst_busscanlost::vanishedDeviceEndsTheScan()
{
    qRegisterMetaType<scan::ScanEnd>();
    testsupport::SimLine line;
    QVERIFY2(line.start(), qPrintable(line.module.errorString()));
    line.module.module().setStation(200);
    line.module.module().setBaudRate(9600);
    control::BatchGate gate;
    BusScan scan(line.master, &gate);
    QSignalSpy finished(&scan, &BusScan::finished);
    scan::ScanPlan plan;
    plan.firstStation = 1;
    plan.lastStation = 247;
    plan.rates.append({9600, scan::DefaultReplyTimeoutMs(9600)});
    QCOMPARE(scan.start(plan), QString());
    QTRY_VERIFY_WITH_TIMEOUT(scan.probesDone() >= 2, 30000);
    line.module.vanish();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().value<ScanEnd>(), ScanEnd::PortLost);
    QVERIFY(!gate.busy());
    // The device comes back and the port reopens on its own rate.
    QVERIFY(line.module.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return line.settled(); }, 10000));
    QCOMPARE(testsupport::LineBaud(line.link), 19200);
    line.module.module().setStation(2);
    line.module.module().setBaudRate(19200);
    QList<bus::Result> results;
    line.master.submit(bus::RegisterRead(modbus::ReadRequestFrame(2, 3, 0, 2)), this,
                       [&](const bus::Result &r) { results << r; });
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 5000);
    QCOMPARE(results[0].outcome, bus::Outcome::Valid);
    QCOMPARE(finished.size(), 1);
}

QTEST_MAIN(tst_busscanlost)
#include "tst_busscanlost.moc"

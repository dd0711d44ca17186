// A logged polling loop against the simulated module while it misbehaves:
// silence, late replies, bad CRCs, extra or missing bytes, line noise, and the
// device vanishing and coming back. The program must not crash or spin, every
// log line must be whole, and the lamps must say what happened.

#include <QtTest>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "app/frmMain.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

using testsupport::ProgramDir;
using testsupport::RecordingSink;

namespace {

// All eight channels, polled every 100 ms and logged every 250 ms.
struct Rig : testsupport::SimWindow {
    bool start()
    {
        if (!SimWindow::start())
            return false;
        w->pageAcquisition->txtDataLength->setText(QStringLiteral("8"));
        w->pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("100"));
        w->pageAcquisition->txtTimerSet[1]->setText(QStringLiteral("0.25"));
        return true;
    }
    QList<QByteArray> logLines() const
    {
        QFile f(w->pageHistory->txtFilePath->text());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

// A whole record: quote, time stamp, three blanks, the line, three blanks, quote, CR.
void verifyWholeLines(const QList<QByteArray> &lines)
{
    static const QRegularExpression record(QStringLiteral(R"(^"[^"]+ {3}[^"]* {3}"\r$)"));
    for (const QByteArray &line : lines)
        QVERIFY2(record.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

} // namespace

class tst_faults : public QObject {
    Q_OBJECT
private slots:
    void loopSurvivesFault_data();
    void loopSurvivesFault();
    void loopResumesAfterTheDeviceReturns();
};

void tst_faults::loopSurvivesFault_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("param");
    QTest::addColumn<QString>("lamp");    // the lamp in front while the fault lasts
    QTest::addColumn<bool>("decoded");    // whether temperatures still arrive
    QTest::addColumn<bool>("recovers");   // checked: decoding resumes once the module answers in time
    QTest::newRow("no reply") << int(sim::FaultKind::NoReply) << 0 << "ImgYellow" << false << false;
    // A reply later than the read's time-out answers a request given up: each
    // read times out as with no reply, and no late reply is ever decoded.
    QTest::newRow("late 300 ms") << int(sim::FaultKind::Late) << 300 << "ImgYellow" << false << true;
    // A damaged reply is shown but never decoded, and the lamp stays yellow.
    QTest::newRow("wrong CRC") << int(sim::FaultKind::BadCrc) << 0 << "ImgYellow" << false << false;
    QTest::newRow("extra bytes") << int(sim::FaultKind::Extra) << 5 << "imgConnected" << true << false;
    QTest::newRow("reply cut short") << int(sim::FaultKind::Short) << 2 << "ImgYellow" << false << false;
    QTest::newRow("line noise") << int(sim::FaultKind::Garbage) << 40 << "ImgYellow" << false << false;
}

void tst_faults::loopSurvivesFault()
{
    QFETCH(int, kind);
    QFETCH(int, param);
    QFETCH(QString, lamp);
    QFETCH(bool, decoded);
    QFETCH(bool, recovers);
    Rig rig;
    QVERIFY2(rig.start(), qPrintable(rig.module.errorString()));
    rig.module.module().setFault({static_cast<sim::FaultKind>(kind), param});
    rig.w->pageAcquisition->cmdGetAndSave->click();
    const double cpuBefore = testsupport::CpuSeconds();
    QTest::qWait(2500);
    const double cpu = testsupport::CpuSeconds() - cpuBefore;
    QVERIFY(rig.module.requestsReceived() >= 4);
    if (!lamp.isEmpty()) {
        // Look between readings: the front lamp after a complete exchange.
        QCOMPARE(rig.w->panelLamps->FrontLamp()->objectName(), lamp);
    }
    QCOMPARE(!rig.w->pageAcquisition->txtOutPut->text().isEmpty(), decoded);
    if (recovers) {
        rig.module.module().setFault({});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.w->pageAcquisition->txtOutPut->text().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.w->panelLamps->FrontLamp(), rig.w->panelLamps->imgConnected, 10000);
    }
    rig.w->pageAcquisition->cmdStopOnce->click();
    const QList<QByteArray> lines = rig.logLines();
    QVERIFY2(lines.size() >= 5, qPrintable(QString::number(lines.size())));
    verifyWholeLines(lines);
    // Waiting costs nothing: a loaded test machine still stays far below a core.
    QVERIFY2(cpu < 1.5, qPrintable(QStringLiteral("%1 s CPU in 2.5 s").arg(cpu)));
    QVERIFY(rig.sink.shown.isEmpty());
}

void tst_faults::loopResumesAfterTheDeviceReturns()
{
    Rig rig;
    QVERIFY2(rig.start(), qPrintable(rig.module.errorString()));
    rig.w->pageAcquisition->cmdGetAndSave->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.w->pageAcquisition->txtOutPut->text().isEmpty(), 5000);

    rig.module.vanish(false); // the name goes with the device, as a pulled adapter's does
    QTRY_VERIFY_WITH_TIMEOUT(!rig.w->MSComm1->PortOpen(), 5000);
    QCOMPARE(rig.w->panelLamps->FrontLamp(), rig.w->panelLamps->imgNotConnected);
    const double cpuBefore = testsupport::CpuSeconds();
    QTest::qWait(1500);
    QVERIFY(testsupport::CpuSeconds() - cpuBefore < 1.0);
    QVERIFY(rig.w->Timer1->Enabled()); // the loop keeps ticking, skipping the closed port
    QCOMPARE(rig.w->panelLamps->FrontLamp(), rig.w->panelLamps->imgNotConnected);

    rig.w->pageAcquisition->txtOutPut->clear();
    const int before = rig.module.requestsReceived();
    QVERIFY(rig.module.reappear());
    QTRY_VERIFY2_WITH_TIMEOUT(rig.w->MSComm1->PortOpen(),
                              qPrintable(rig.module.devicePath()),
                              2000 + 2 * SerialLink::kRecoveryPollMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.w->pageAcquisition->txtOutPut->text().isEmpty(), 5000);
    QVERIFY(rig.module.requestsReceived() > before);
    QTRY_COMPARE_WITH_TIMEOUT(rig.w->panelLamps->FrontLamp(), rig.w->panelLamps->imgConnected, 3000);
    rig.w->pageAcquisition->cmdStopOnce->click();
    verifyWholeLines(rig.logLines());
    QVERIFY(rig.sink.shown.isEmpty());
}

QTEST_MAIN(tst_faults)
#include "tst_faults.moc"

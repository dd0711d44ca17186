// A register read and its reply over a real pseudo-terminal: what is sent,
// what is shown, what is lost, and what happens when the device goes away.

#include <QtTest>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/frmMain.h"
#include "link/SerialLink.h"

#include "support/TestSupport.h"

using testsupport::ProgramDir;
using testsupport::PtyPair;
using testsupport::RecordingSink;

namespace {

// A window on a pseudo-terminal linked as COM12.
struct Bench : testsupport::PtyWindow {
    // The adapter is pulled out: its device and its name go away (a freed
    // pseudo-terminal number may be handed to another process meanwhile).
    void unplug()
    {
        pty.close();
        QFile::remove(dir.file(QStringLiteral("ports/COM12")));
    }
    // "单次采集" of `count` registers from 0 at station 2, and its reply
    // window run to its end.
    void read(int count)
    {
        w->pageAcquisition->txtStationID->setText(QStringLiteral("2"));
        w->pageAcquisition->txtStartID->setText(QStringLiteral("0"));
        w->pageAcquisition->txtDataLength->setText(QString::number(count));
        w->pageAcquisition->comDoOnce_Click();
        QVERIFY(testsupport::WaitForLine(*w));
    }
    // The device answers `bytes` after `ms`.
    void answerAfter(int ms, const QByteArray &bytes)
    {
        QTimer::singleShot(ms, [this, bytes] { pty.send(bytes); });
    }
};

const QByteArray kDefaultRequest = QByteArray::fromHex("020300000002C438");
const QByteArray kDefaultReply = QByteArray::fromHex("02030400FA01052891");

} // namespace

class tst_reception : public QObject {
    Q_OBJECT
private slots:
    void replyWithinWaitIsShownAndDispatched();
    void replyCompletedAfterWaitIsLost();
    void longerBurstYieldsExpectedBytes();
    void strayByteWithNoRequest();
    void staleBytesAreGoneBeforeTheRequest();
    void otherEventsChangeNothing();
    void closedPortSendsNothing();
    void vanishedDeviceClosesPortWithoutSpinning();
    void returningDeviceReopensByItself();
    void explicitCloseEndsTheSearch();
};

void tst_reception::replyWithinWaitIsShownAndDispatched()
{
    Bench b;
    QVERIFY(b.w->MSComm1->PortOpen());
    b.answerAfter(50, kDefaultReply);
    QElapsedTimer clock;
    clock.start();
    b.read(2);
    // The line stays the read's for its whole reply window.
    QVERIFY(clock.elapsed() >= 200);
    QCOMPARE(b.pty.receive(8), kDefaultRequest);
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("02 03 00 00 00 02 C4 38 "));
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00 FA 01 05 28 91"));
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgConnected);
    QCOMPARE(b.w->pageAcquisition->txtValue[0]->text(), QStringLiteral("25.0"));
}

void tst_reception::replyCompletedAfterWaitIsLost()
{
    Bench b;
    b.answerAfter(50, kDefaultReply.left(4));
    b.answerAfter(320, kDefaultReply.mid(4));
    b.read(2);
    // What came within the window is shown as it came, and nothing of it is
    // taken; the rest, after the window, answers nothing.
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->ImgYellow);
    for (QLineEdit *box : b.w->pageAcquisition->txtValue)
        QCOMPARE(ForeColor(box), QColor(Qt::red));
    QVERIFY(!b.w->pageAcquisition->OutputLineCurrent());
}

void tst_reception::longerBurstYieldsExpectedBytes()
{
    Bench b;
    QByteArray burst;
    for (int i = 0; i < 23; ++i)
        burst.append(char(i + 1));
    b.answerAfter(30, burst);
    b.read(8);
    // The reply's length of it is judged (and shown); it is no reply.
    QTRY_VERIFY(b.w->txtState->toPlainText().startsWith(QStringLiteral(" 01 02 03")));
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->ImgYellow);
}

void tst_reception::strayByteWithNoRequest()
{
    Bench b;
    const QLabel *lamp = b.w->panelLamps->FrontLamp();
    b.pty.send(QByteArray("\x5A", 1));
    QTRY_COMPARE_WITH_TIMEOUT(b.w->txtState->toPlainText(), QStringLiteral(" 5A"), 5000);
    // A byte that answers nothing is no reply: the lamp does not turn green.
    QCOMPARE(b.w->panelLamps->FrontLamp(), lamp);
}

void tst_reception::staleBytesAreGoneBeforeTheRequest()
{
    Bench b;
    b.pty.send(QByteArray::fromHex("DEADBEEF"));
    QTRY_COMPARE_WITH_TIMEOUT(b.w->txtState->toPlainText(), QStringLiteral(" DE AD BE EF"), 5000);
    b.answerAfter(50, kDefaultReply);
    b.read(2);
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00 FA 01 05 28 91"));
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgConnected);
}

void tst_reception::otherEventsChangeNothing()
{
    Bench b;
    b.w->txtState->setPlainText(QStringLiteral("unchanged"));
    const QLabel *lamp = b.w->panelLamps->FrontLamp();
    b.w->MSComm1->raiseCommEvent(1004); // a framing error
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral("unchanged"));
    QCOMPARE(b.w->panelLamps->FrontLamp(), lamp);
}

void tst_reception::closedPortSendsNothing()
{
    Bench b;
    b.w->MSComm1->setPortOpen(false);
    b.w->txtCommand->setText(QStringLiteral("previous"));
    b.w->txtState->setPlainText(QStringLiteral("old reply"));
    b.read(8);
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("previous"));
    QCOMPARE(b.w->txtState->toPlainText(), QString());
    for (QLineEdit *box : b.w->pageAcquisition->txtValue)
        QCOMPARE(ForeColor(box), QColor(Qt::red));
    QCOMPARE(b.pty.receive(1, 200), QByteArray());
}

void tst_reception::vanishedDeviceClosesPortWithoutSpinning()
{
    Bench b;
    QVERIFY(b.w->MSComm1->PortOpen());
    b.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->MSComm1->PortOpen(), 5000);
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgNotConnected);
    const double before = testsupport::CpuSeconds();
    QTest::qWait(1000);
    const double used = testsupport::CpuSeconds() - before;
    QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 1 s after the device vanished").arg(used)));
    // Requests are skipped as for a closed port.
    b.read(2);
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgNotConnected);
}

void tst_reception::returningDeviceReopensByItself()
{
    Bench b;
    b.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->MSComm1->PortOpen(), 5000);
    QVERIFY(b.w->MSComm1->Recovering());
    QTest::qWait(3 * SerialLink::kRecoveryPollMs);
    QVERIFY(!b.w->MSComm1->PortOpen()); // nothing under its name: nothing opened
    // The adapter is plugged in again and gets the same name.
    PtyPair back;
    b.dir.linkPort(12, back.slavePath());
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(b.w->MSComm1->PortOpen(), 5000);
    qInfo("reopened %lld ms after the device returned", clock.elapsed());
    QVERIFY(!b.w->MSComm1->Recovering());
    QTimer::singleShot(50, [&back] { back.send(kDefaultReply); });
    b.read(2);
    QCOMPARE(back.receive(8), kDefaultRequest);
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00 FA 01 05 28 91"));
    QTest::qWait(20);
    QVERIFY(b.sink.shown.isEmpty()); // no box for any of it
}

void tst_reception::explicitCloseEndsTheSearch()
{
    Bench b;
    b.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(b.w->MSComm1->Recovering(), 5000);
    b.w->MSComm1->setPortOpen(false);
    QVERIFY(!b.w->MSComm1->Recovering());
    PtyPair back;
    b.dir.linkPort(12, back.slavePath());
    QTest::qWait(3 * SerialLink::kRecoveryPollMs);
    QVERIFY(!b.w->MSComm1->PortOpen());
}

QTEST_MAIN(tst_reception)
#include "tst_reception.moc"

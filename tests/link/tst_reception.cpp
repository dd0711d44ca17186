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
    // Last: once the program quits, no event loop runs again in it.
    void waitEndsWhenTheProgramQuits();
};

void tst_reception::replyWithinWaitIsShownAndDispatched()
{
    Bench b;
    QVERIFY(b.w->MSComm1->PortOpen());
    b.w->RequestKind = 0;
    b.answerAfter(50, kDefaultReply);
    QElapsedTimer clock;
    clock.start();
    b.w->ReadModule(2, 3, 0, 2);
    QVERIFY(clock.elapsed() >= 200);
    QCOMPARE(b.pty.receive(8), kDefaultRequest);
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("02 03 00 00 00 02 C4 38 "));
    QCOMPARE(b.w->CommandText, b.w->txtCommand->text());
    QCOMPARE(int(b.w->ExpectedReplyLength), 9);
    QCOMPARE(b.w->MSComm1->RThreshold(), 9);
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00 FA 01 05 28 91"));
    QCOMPARE(b.w->FrontLamp(), b.w->imgConnected);
    QCOMPARE(b.w->MSComm1->InBufferCount(), 0);
}

void tst_reception::replyCompletedAfterWaitIsLost()
{
    Bench b;
    b.answerAfter(50, kDefaultReply.left(4));
    b.answerAfter(320, kDefaultReply.mid(4));
    b.w->ReadModule(2, 3, 0, 2);
    // What came within the wait is shown as it came, and nothing of it is taken.
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00"));
    QTest::qWait(400);
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00"));
    QCOMPARE(b.w->FrontLamp(), b.w->ImgYellow);
    for (QLineEdit *box : b.w->txtValue)
        QCOMPARE(frmMain::ForeColor(box), QColor(Qt::red));
}

void tst_reception::longerBurstYieldsExpectedBytes()
{
    Bench b;
    QByteArray burst;
    for (int i = 0; i < 23; ++i)
        burst.append(char(i + 1));
    b.answerAfter(30, burst);
    b.w->ReadModule(2, 3, 0, 8);
    QCOMPARE(int(b.w->ExpectedReplyLength), 21);
    const QString text = b.w->txtState->toPlainText();
    QCOMPARE(text.size(), 21 * 3);
    QVERIFY(text.endsWith(QStringLiteral(" 15")));
    QCOMPARE(b.w->MSComm1->InBufferCount(), 0);
}

void tst_reception::strayByteWithNoRequest()
{
    Bench b;
    QCOMPARE(b.w->MSComm1->RThreshold(), 1);
    const QLabel *lamp = b.w->FrontLamp();
    b.pty.send(QByteArray("\x5A", 1));
    QTRY_COMPARE_WITH_TIMEOUT(b.w->txtState->toPlainText(), QStringLiteral(" 5A"), 5000);
    // A byte that answers nothing is no reply: the lamp does not turn green.
    QCOMPARE(b.w->FrontLamp(), lamp);
    QCOMPARE(int(b.w->RequestKind), 0);
}

void tst_reception::staleBytesAreGoneBeforeTheRequest()
{
    Bench b;
    b.w->MSComm1->setRThreshold(100); // stale bytes below any threshold
    b.pty.send(QByteArray::fromHex("DEADBEEF"));
    QTRY_COMPARE_WITH_TIMEOUT(b.w->MSComm1->InBufferCount(), 4, 5000);
    b.answerAfter(50, kDefaultReply);
    b.w->ReadModule(2, 3, 0, 2);
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral(" 02 03 04 00 FA 01 05 28 91"));
}

void tst_reception::otherEventsChangeNothing()
{
    Bench b;
    b.w->txtState->setPlainText(QStringLiteral("unchanged"));
    const QLabel *lamp = b.w->FrontLamp();
    b.w->MSComm1->raiseCommEvent(1004); // a framing error
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral("unchanged"));
    QCOMPARE(b.w->FrontLamp(), lamp);
}

void tst_reception::closedPortSendsNothing()
{
    Bench b;
    b.w->MSComm1->setPortOpen(false);
    b.w->txtCommand->setText(QStringLiteral("previous"));
    b.w->txtState->setPlainText(QStringLiteral("old reply"));
    const std::int16_t expected = b.w->ExpectedReplyLength;
    b.w->ReadModule(2, 3, 0, 8);
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("previous"));
    QCOMPARE(b.w->txtState->toPlainText(), QString());
    QCOMPARE(b.w->ExpectedReplyLength, expected);
    for (QLineEdit *box : b.w->txtValue)
        QCOMPARE(frmMain::ForeColor(box), QColor(Qt::red));
    QCOMPARE(b.pty.receive(1, 200), QByteArray());
}

void tst_reception::vanishedDeviceClosesPortWithoutSpinning()
{
    Bench b;
    QVERIFY(b.w->MSComm1->PortOpen());
    b.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->MSComm1->PortOpen(), 5000);
    QCOMPARE(b.w->FrontLamp(), b.w->imgNotConnected);
    const double before = testsupport::CpuSeconds();
    QTest::qWait(1000);
    const double used = testsupport::CpuSeconds() - before;
    QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 1 s after the device vanished").arg(used)));
    // Requests are skipped as for a closed port.
    b.w->ReadModule(2, 3, 0, 2);
    QCOMPARE(b.w->FrontLamp(), b.w->imgNotConnected);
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
    QCOMPARE(b.w->MSComm1->RThreshold(), 1);
    QTimer::singleShot(50, [&back] { back.send(kDefaultReply); });
    b.w->ReadModule(2, 3, 0, 2);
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

void tst_reception::waitEndsWhenTheProgramQuits()
{
    QTimer::singleShot(100, qApp, [] { QCoreApplication::exit(0); });
    QElapsedTimer clock;
    clock.start();
    const double before = testsupport::CpuSeconds();
    QTest::qWait(2000);
    const qint64 first = clock.elapsed();
    // Another wait after the quit returns at once instead of spinning out its time.
    clock.restart();
    QTest::qWait(1000);
    const qint64 second = clock.elapsed();
    const double used = testsupport::CpuSeconds() - before;
    QVERIFY2(first < 1500, qPrintable(QStringLiteral("%1 ms").arg(first)));
    QVERIFY2(second < 500, qPrintable(QStringLiteral("%1 ms").arg(second)));
    QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of CPU").arg(used)));
}

QTEST_MAIN(tst_reception)
#include "tst_reception.moc"

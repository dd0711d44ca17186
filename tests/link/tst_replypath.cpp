// The way from a request to the boxes, in the real window against a raw
// pseudo-terminal or the simulated module: a reply is decoded only when it is
// the reply of the request that is out, it is filed where that request was
// aimed, a batch runs alone and moves on only once its request has ended,
// writes are confirmed by their echo, the log never repeats old values, and
// polling ticks that fall inside a wait are run after it.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "app/frmMain.h"
#include "bus/Bus.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

namespace {

using Celsius = std::array<std::optional<double>, 8>;

QByteArray withCrc(const char *hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    modbus::AppendCrc(bytes);
    return bytes;
}

const QByteArray kDefaultReply = withCrc("02030400FA0105");

// Every temperatureReading the window emits.
struct Readings {
    explicit Readings(frmMain &w)
    {
        QObject::connect(&w, &frmMain::temperatureReading,
                         [this](const QDateTime &, const Celsius &celsius) { seen << celsius; });
    }
    QList<Celsius> seen;
};

// The simulated module with each frame it received, in order.
struct OnSim : testsupport::SimWindow {
    QList<QByteArray> frames;
    bool start()
    {
        QObject::connect(&module, &sim::PtyModule::requestReceived, [this](const QByteArray &f) { frames << f; });
        return SimWindow::start();
    }
};

QStringList lines(const QByteArray &file)
{
    QStringList out = QString::fromUtf8(file).split(QStringLiteral("\r\n"));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_replypath : public QObject {
    Q_OBJECT
private slots:
    void onlyAValidReplyIsDecoded_data();
    void onlyAValidReplyIsDecoded();
    void lateReadBackAfterAWriteIsFiledRight();
    void staleBytesBeforeAWriteAreDropped();
    void writeConfirmedOnlyByItsEcho();
    void replyFiledUnderTheChannelAsked();
    void replyAfterItsTimeOutIsDropped();
    void oneBatchAtATime();
    void writeBatchNamesUnconfirmedChannels();
    void readBackBatchNamesUnansweredChannels();
    void calibrationBatchNamesUnansweredChannels();
    void logNeverRepeatsOldValues();
    void ticksInsideAWaitRunAfterIt();
    void calibrationReadWaitsForTheReadingsWait();
};

// A temperature read answered by the bytes of a row, 30 ms after it was sent.
void tst_replypath::onlyAValidReplyIsDecoded_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("shown"); // what txtState shows
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid") << kDefaultReply << kDefaultReply << true;
    QByteArray badCrc = kDefaultReply;
    badCrc[8] = char(badCrc[8] ^ 0x01);
    QTest::newRow("bad CRC") << badCrc << badCrc << false;
    QTest::newRow("another station") << withCrc("03030400FA0105") << withCrc("03030400FA0105") << false;
    QTest::newRow("another function") << withCrc("02040400FA0105") << withCrc("02040400FA0105") << false;
    QTest::newRow("wrong byte count") << withCrc("02030300FA0105") << withCrc("02030300FA0105") << false;
    // Never reaches the threshold of 9: shown as it came once the wait is over.
    QTest::newRow("exception") << withCrc("028302") << withCrc("028302") << false;
    // A write's echo followed by the start of the reading's reply: the echo
    // answers no request outstanding and is passed over whole; the read
    // waits on and ends with half its reply.
    const QByteArray echoThenReply = withCrc("02420101A08601") + kDefaultReply.left(5);
    QTest::newRow("echo of a write, then half a reply") << echoThenReply << kDefaultReply.left(5) << false;
    QTest::newRow("reply cut short") << kDefaultReply.left(7) << kDefaultReply.left(7) << false;
}

void tst_replypath::onlyAValidReplyIsDecoded()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, shown);
    QFETCH(bool, valid);
    testsupport::PtyWindow f;
    frmMain &w = *f.w;
    Readings readings(w);
    w.pageAcquisition->txtOutPut->setText(QStringLiteral("1#:20.0 2#:21.0 "));
    QTimer::singleShot(30, [&f, reply] { f.pty.send(reply); });
    w.pageAcquisition->comDoOnce_Click();
    QVERIFY(testsupport::WaitForLine(w));

    QCOMPARE(w.txtState->toPlainText(), modbus::ReplyText(shown));
    QCOMPARE(readings.seen.size(), 1);
    if (valid) {
        QCOMPARE(w.pageAcquisition->txtValue[0]->text(), QStringLiteral("25.0"));
        QCOMPARE(w.pageAcquisition->txtValue[1]->text(), QStringLiteral("26.1"));
        QCOMPARE(ForeColor(w.pageAcquisition->txtValue[0]), QColor(Qt::black));
        QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected);
        QCOMPARE(w.pageAcquisition->txtOutPut->text(), QStringLiteral("1#:25.0 2#:26.1 "));
        QCOMPARE(readings.seen[0], (Celsius{25.0, 26.1}));
        QVERIFY(w.pageAcquisition->OutputLineCurrent());
        return;
    }
    for (QLineEdit *box : w.pageAcquisition->txtValue) {
        QCOMPARE(box->text(), QStringLiteral("0"));
        QCOMPARE(ForeColor(box), QColor(Qt::red));
    }
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->ImgYellow);
    QCOMPARE(w.pageAcquisition->txtOutPut->text(), QStringLiteral("1#:20.0 2#:21.0 "));
    QCOMPARE(readings.seen[0], Celsius{});
    QVERIFY(!w.pageAcquisition->OutputLineCurrent());
}

// Seen: a read-back 40 ms late after a write decoded the write's echo plus
// half of its own reply and showed 14827523 / 184962 with a green lamp.
void tst_replypath::lateReadBackAfterAWriteIsFiledRight()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    b.module.module().setFault({sim::FaultKind::Late, 40});
    w.pageParameters->txtAlarmValue[0]->setText(QStringLiteral("1234567"));
    w.pageParameters->txtChannel->setText(QStringLiteral("1"));
    w.pageParameters->CmdWriteAlarmValue[0]->click();
    w.pageParameters->cmdReadAlarm->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.pageParameters->ParameterList.isEmpty(), 5000);
    QCOMPARE(w.pageParameters->ParameterList, QStringLiteral("1::1234567--50000\r\n"));
    QCOMPARE(w.pageParameters->txtAlarmValue[0]->text(), QStringLiteral("1234567"));
    QCOMPARE(w.pageParameters->txtAlarmValue[8]->text(), QStringLiteral("50000"));
    QCOMPARE(b.frames.size(), 2);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected);
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_replypath::staleBytesBeforeAWriteAreDropped()
{
    testsupport::PtyWindow f;
    frmMain &w = *f.w;
    f.pty.send(QByteArray::fromHex("DEADBEEF"));
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText(), QStringLiteral(" DE AD BE EF"), 5000);
    w.pageParameters->txtAlarmValue[0]->setText(QStringLiteral("100000"));
    w.pageParameters->CmdWriteAlarmValue[0]->click();
    QCOMPARE(f.pty.receive(10), withCrc("02420101A0860100"));
    const QByteArray echo = withCrc("02420101A08601");
    f.pty.send(echo);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText(), modbus::ReplyText(echo), 5000);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected);
}

void tst_replypath::writeConfirmedOnlyByItsEcho()
{
    testsupport::PtyWindow f;
    frmMain &w = *f.w;
    w.pageParameters->txtAlarmValue[0]->setText(QStringLiteral("100000"));
    w.pageParameters->CmdWriteAlarmValue[0]->click();
    QCOMPARE(f.pty.receive(10).size(), 10);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->ImgYellow);
    // The echo of another value: shown, not a confirmation.
    const QByteArray other = withCrc("02420101A18601");
    f.pty.send(other);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText().section(QLatin1Char('\n'), 0, 0), modbus::ReplyText(other), 5000);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->ImgYellow);
    // Unanswered: still yellow after its time-out.
    w.pageParameters->CmdWriteAlarmValue[0]->click();
    QCOMPARE(f.pty.receive(10).size(), 10);
    QTest::qWait(bus::kRequestTimeoutMs + 300);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->ImgYellow);
    QVERIFY(testsupport::WaitForLine(w));
}

// The operator types another channel while the reply is on its way.
void tst_replypath::replyFiledUnderTheChannelAsked()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    b.module.module().setSlope(3, 3333333);
    b.module.module().setOffset(3, 333);
    b.module.module().setFault({sim::FaultKind::Late, 300});
    w.pageParameters->txtChannel->setText(QStringLiteral("3"));
    w.pageParameters->cmdReadAlarm->click();
    w.pageParameters->txtChannel->setText(QStringLiteral("5"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.pageParameters->ParameterList.isEmpty(), 5000);
    QCOMPARE(w.pageParameters->ParameterList, QStringLiteral("3::3333333--333\r\n"));
    QCOMPARE(w.pageParameters->txtAlarmValue[2]->text(), QStringLiteral("3333333"));
    QCOMPARE(w.pageParameters->txtAlarmValue[10]->text(), QStringLiteral("333"));
    QCOMPARE(w.pageParameters->txtAlarmValue[4]->text(), QStringLiteral("0"));
    QCOMPARE(w.pageParameters->txtAlarmValue[12]->text(), QStringLiteral("0"));
}

void tst_replypath::replyAfterItsTimeOutIsDropped()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    QList<QByteArray> sent;
    connect(&b.module, &sim::PtyModule::replySent, this, [&sent](const QByteArray &r) { sent << r; });
    b.module.module().setFault({sim::FaultKind::Late, bus::kRequestTimeoutMs + 400});
    w.pageParameters->txtChannel->setText(QStringLiteral("2"));
    w.pageParameters->cmdReadAlarm->click();
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText(), modbus::ReplyText(sent[0]), 5000);
    QTest::qWait(100);
    QVERIFY(w.pageParameters->ParameterList.isEmpty());
    QCOMPARE(w.pageParameters->txtAlarmValue[1]->text(), QStringLiteral("0"));
    QCOMPARE(ForeColor(w.pageParameters->txtAlarmValue[1]), QColor(Qt::red));
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->ImgYellow);
}

// Seen: a slope batch and an offset batch 100 ms later wrote slopes to
// channels 1, 3, 5, 7 and offsets to 1, 2, 4, 6, 8, both without a message.
void tst_replypath::oneBatchAtATime()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    for (int k = 0; k < 8; ++k) {
        w.pageParameters->txtAlarmValue[k]->setText(QString::number(100000 + k));
        w.pageParameters->txtAlarmValue[k + 8]->setText(QString::number(1000 + k));
    }
    QVERIFY(!w.BatchRunning());
    w.pageParameters->CmdWriteAll->click();
    QCOMPARE(w.RunningBatchName(), QStringLiteral("批量写入斜率"));
    QTest::qWait(100);
    const QString refused = QStringLiteral("批量写入斜率正在进行，%1未开始。请等批量写入斜率结束后再试。");
    w.pageParameters->CmdWriteAlld->click();
    w.pageParameters->cmdReadAll->click();
    w.pageParameters->cmdReadAllL[0]->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.BatchRunning() && testsupport::WaitForLine(w), 20000);
    QCOMPARE(b.sink.texts(), (QStringList{refused.arg(QStringLiteral("批量写入偏移量")),
                                          refused.arg(QStringLiteral("批量读出参数")),
                                          refused.arg(QStringLiteral("批量读取校正读数"))}));
    QVERIFY(!w.Timer5->isTicking());
    QVERIFY(!w.Timer3->isTicking());
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer4->Enabled(), 20000);
    QVERIFY(!w.BatchRunning());
    QCOMPARE(b.frames.size(), 9);
    for (const QByteArray &frame : b.frames)
        QCOMPARE(int(frame[2]), 1); // slopes only
    for (int ch = 1; ch <= 8; ++ch) {
        QCOMPARE(b.module.module().slope(ch), std::uint32_t(100000 + ch - 1));
        QCOMPARE(b.module.module().offset(ch), std::uint32_t(50000));
    }
    QCOMPARE(b.sink.shown.size(), 3); // the batch itself ended without a complaint
}

void tst_replypath::writeBatchNamesUnconfirmedChannels()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    // Channels 3 and 6 are never answered.
    connect(&b.module, &sim::PtyModule::requestReceived, this, [&b](const QByteArray &frame) {
        const int channel = std::uint8_t(frame[3]);
        b.module.module().setFault({channel == 3 || channel == 6 ? sim::FaultKind::NoReply : sim::FaultKind::None, 0});
    });
    for (int k = 0; k < 8; ++k)
        w.pageParameters->txtAlarmValue[k + 8]->setText(QString::number(2000 + k));
    w.pageParameters->txtAlarmValue[8 + 4]->setText(QStringLiteral("-1")); // channel 5 refused
    w.pageParameters->CmdWriteAlld->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer5->Enabled(), 30000);
    QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("批量写入偏移量结束，以下通道未写入：\n"
                                                        "通道5的偏移量“-1”超出可写入范围（0-16777215），未写入\n"
                                                        "通道3、通道6的偏移量写入没有得到模块的确认应答")});
}

void tst_replypath::readBackBatchNamesUnansweredChannels()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    connect(&b.module, &sim::PtyModule::requestReceived, this, [&b](const QByteArray &frame) {
        const int channel = std::uint8_t(frame[5]);
        b.module.module().setFault({channel == 2 || channel == 7 ? sim::FaultKind::BadCrc : sim::FaultKind::None, 0});
    });
    for (QLineEdit *box : w.pageParameters->txtAlarmValue)
        box->setText(QStringLiteral("7"));
    w.pageParameters->cmdReadAll->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer3->Enabled(), 30000);
    QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("以下通道没有读到有效应答，红色的数值不是本次读到的：通道2、通道7")});
    QCOMPARE(w.pageParameters->ParameterList.count(QStringLiteral("\r\n")), 6);
    QVERIFY(!w.pageParameters->ParameterList.contains(QStringLiteral("2::")));
    for (int ch = 1; ch <= 8; ++ch) {
        const bool answered = ch != 2 && ch != 7;
        const QColor colour = answered ? QColor(Qt::black) : QColor(Qt::red);
        QCOMPARE(ForeColor(w.pageParameters->txtAlarmValue[ch - 1]), colour);
        QCOMPARE(ForeColor(w.pageParameters->txtAlarmValue[ch + 7]), colour);
        QCOMPARE(w.pageParameters->txtAlarmValue[ch - 1]->text(), answered ? QStringLiteral("100000") : QStringLiteral("7"));
    }
}

void tst_replypath::calibrationBatchNamesUnansweredChannels()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    w.pageParameters->cmdReadAllL[1]->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.BatchRunning() && testsupport::WaitForLine(w), 10000);
    for (int k = 8; k < 16; ++k) {
        QCOMPARE(ForeColor(w.pageParameters->txtValueR[k]), QColor(Qt::black));
        QVERIFY(w.pageParameters->txtValueR[k]->text() != QStringLiteral("0"));
    }
    QVERIFY(b.sink.shown.isEmpty());
    b.module.module().setFault({sim::FaultKind::NoReply, 0});
    const QString before = w.pageParameters->txtValueR[0]->text();
    w.pageParameters->cmdReadAllL[0]->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.BatchRunning() && testsupport::WaitForLine(w), 20000);
    QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("批量读取校正读数结束，以下通道没有收到有效应答，红色的读数不是本次读到的："
                                                        "通道1、通道2、通道3、通道4、通道5、通道6、通道7、通道8")});
    for (int k = 0; k < 8; ++k)
        QCOMPARE(ForeColor(w.pageParameters->txtValueR[k]), QColor(Qt::red));
    QCOMPARE(w.pageParameters->txtValueR[0]->text(), before);
    QVERIFY(!w.BatchRunning());
}

// After an unanswered reading, or with the port closed, a logged line holds
// the time stamp and no temperatures; the shown line is greyed.
void tst_replypath::logNeverRepeatsOldValues()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    Readings readings(w);
    const QString log = b.dir.file(QStringLiteral("dataGet.txt"));
    w.pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("100"));
    w.pageAcquisition->txtTimerSet[1]->setText(QStringLiteral("0.3"));
    w.pageAcquisition->cmdGetAndSave->click();
    QTRY_VERIFY_WITH_TIMEOUT(lines(readFile(log)).size() >= 2, 10000);
    for (const QString &line : lines(readFile(log)))
        QVERIFY2(line.contains(QStringLiteral("1#:")), qPrintable(line));
    QVERIFY(readings.seen.size() >= 2 && readings.seen.last()[0].has_value());

    b.module.module().setFault({sim::FaultKind::NoReply, 0});
    QTRY_VERIFY_WITH_TIMEOUT(!readings.seen.last()[0].has_value(), 5000);
    QVERIFY(!w.pageAcquisition->txtOutPut->text().isEmpty());
    QCOMPARE(ForeColor(w.pageAcquisition->txtOutPut), QColor(Qt::gray));
    QVERIFY(QFile::remove(log));
    QTRY_VERIFY_WITH_TIMEOUT(lines(readFile(log)).size() >= 2, 10000);

    // The adapter is pulled out: the port closes and lines stay empty.
    b.module.module().setFault({sim::FaultKind::None, 0});
    QTRY_VERIFY_WITH_TIMEOUT(readings.seen.last()[0].has_value(), 5000);
    // Its name goes too: a freed terminal number may be another process's now.
    b.module.vanish(false);
    QTRY_VERIFY_WITH_TIMEOUT(!w.MSComm1->PortOpen(), 5000);
    QTest::qWait(50);
    const qsizetype before = lines(readFile(log)).size();
    QTRY_VERIFY_WITH_TIMEOUT(lines(readFile(log)).size() >= before + 2, 10000);
    w.pageAcquisition->cmdStopOnce->click();

    const QStringList all = lines(readFile(log));
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Written after the first unanswered reading, or after the port closed.
        if (i < 2 || i >= before) {
            QVERIFY2(all[i].endsWith(QStringLiteral("      \"")),
                     qPrintable(QStringLiteral("line %1 of %2 (port closed from %3): %4").arg(i).arg(all.size()).arg(before).arg(all[i])));
            QVERIFY2(!all[i].contains(QStringLiteral("#:")), qPrintable(all[i]));
        }
    }
    QCOMPARE(ForeColor(w.pageAcquisition->txtOutPut), QColor(Qt::gray));
}

// A 100 ms loop with a 200 ms wait: the tick that fell inside the wait runs
// as soon as it ends, so readings follow one another about every 200 ms.
void tst_replypath::ticksInsideAWaitRunAfterIt()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    int deepest = 0;
    connect(&b.module, &sim::PtyModule::requestReceived, this, [&] {
        at << clock.elapsed();
        deepest = std::max(deepest, QThread::currentThread()->loopLevel());
    });
    w.pageAcquisition->txtTimerSet[0]->setText(QStringLiteral("100"));
    w.pageAcquisition->cmdOneM->click();
    QTest::qWait(3000);
    w.pageAcquisition->cmdStopOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.LineBusy(), 2000);
    QTest::qWait(150);
    QVERIFY(at.size() >= 5);
    QList<qint64> gaps;
    for (qsizetype i = 1; i < at.size(); ++i)
        gaps << at[i] - at[i - 1];
    std::sort(gaps.begin(), gaps.end());
    const qint64 median = gaps[gaps.size() / 2];
    qInfo("100 ms loop for 3 s: %lld requests, median gap %lld ms", qlonglong(at.size()), median);
    // A reading every wait (200 ms); skipping the ticks inside gave 300 ms.
    QVERIFY2(median < 260, qPrintable(QString::number(median)));
    // Each reading counted once, and never a wait inside a wait.
    QCOMPARE(w.panelLamps->lblCounter->text().toInt() - 1, int(at.size()));
    QCOMPARE(deepest, 0); // no event loop of the program's own ran around a request
}

void tst_replypath::calibrationReadWaitsForTheReadingsWait()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    int deepest = 0;
    connect(&b.module, &sim::PtyModule::requestReceived, this,
            [&] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); });
    bool clickedInside = false;
    QTimer::singleShot(50, [&] {
        clickedInside = w.LineBusy();
        w.pageParameters->cmdReadR[0]->click();
    });
    w.pageAcquisition->comDoOnce_Click();
    QVERIFY(testsupport::WaitForLine(w));
    QVERIFY(clickedInside);
    QTRY_COMPARE_WITH_TIMEOUT(b.frames.size(), 2, 3000);
    QCOMPARE(b.frames[1], withCrc("020300080001"));
    QTRY_VERIFY_WITH_TIMEOUT(w.pageParameters->txtValueR[0]->text() != QStringLiteral("0"), 3000);
    QCOMPARE(deepest, 0); // no event loop of the program's own ran around a request
}

QTEST_MAIN(tst_replypath)
#include "tst_replypath.moc"

// Reading the coefficients back in the real window, offscreen: the request on
// a pseudo-terminal, replies decoded into the boxes and the list, the batch
// against the simulated module, refusals, and the list's export and import
// through real files.

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

#include "acquisition/Temperatures.h"
#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

using testsupport::FileSizeLimit;
using testsupport::ProgramDir;
using testsupport::PtyPair;
using testsupport::RecordingSink;
using testsupport::ScriptedDialogs;

namespace {

// The port number given to the simulated module. The comm.set written by the batch test has to
// name the same number, or the window opens another port.
constexpr int kPort = 12;
// Upper limit in milliseconds for waits on a single exchange; the batch tests allow more.
constexpr int kWaitMs = 5000;

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// A 13-byte reply from station 2 around the given slope and offset bytes.
QByteArray reply(const char *slope, const char *offset, std::uint8_t function = 0x42)
{
    // Station 2, the function, the count 08, then slope and offset, each three bytes with the
    // least significant first and a zero byte after it, and the CRC.
    QByteArray r = hex("02");
    r.append(static_cast<char>(function));
    r.append(hex("08") + hex(slope) + hex("00") + hex(offset) + hex("00"));
    modbus::AppendCrc(r);
    return r;
}

using testsupport::PtyWindow;

// A window whose stored port has no device behind it.
struct ClosedWindow {
    // The settings are written before the window is built, because its constructor already opens
    // the stored port. Station 2 is filled in so that requests get past the station check.
    ClosedWindow()
    {
        dir.write(QStringLiteral("comm.set"), "30,19200\r\n");
        w = std::make_unique<frmMain>(dir.path());
        w->pageAcquisition->txtStationID->setText(QStringLiteral("2"));
    }
    // Declared before the window so that the folder is still there while the window is being
    // destroyed.
    ProgramDir dir;
    std::unique_ptr<frmMain> w;
};

// "读参数" for `channel` against the simulated module, until its line is in the list.
void readBack(frmMain &w, const QString &channel)
{
    // Counts lines by their CR LF and waits for one more than before, so it works on a list that
    // already has entries. A failed wait leaves only this helper, not the test that called it,
    // though the failure is recorded.
    const qsizetype lines = w.pageParameters->ParameterList.count(QStringLiteral("\r\n"));
    w.pageParameters->txtChannel->setText(channel);
    w.pageParameters->cmdReadAlarm->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->ParameterList.count(QStringLiteral("\r\n")), lines + 1, kWaitMs);
}

// The window on the simulated module, channels 1 and 2 holding the
// coefficients the list tests name.
struct SimList : testsupport::SimWindow {
    // Sets the coefficients before the base class starts module and window, so the first read
    // already finds them.
    bool start()
    {
        module.module().setSlope(1, 1000000);
        module.module().setOffset(1, 1000);
        module.module().setSlope(2, 100000);
        module.module().setOffset(2, 50000);
        return SimWindow::start();
    }
};

// Gives an empty array for a file that cannot be opened as well as for an empty one, so it suits
// tests that expect some content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_parameterwindow : public QObject {
    Q_OBJECT
private slots:
    void singleReadSendsTheFrame();
    void replyFillsBoxesAndList_data();
    void replyFillsBoxesAndList();
    void replyOverThePort();
    void failedReplyChangesNothingAndSaysWhy_data();
    void failedReplyChangesNothingAndSaysWhy();
    void replyStaysWithTheChannelOfTheClick();
    void refusedReadSendsNothing_data();
    void refusedReadSendsNothing();
    void batchAgainstTheModule_data();
    void batchAgainstTheModule();
    void batchWithPortClosed();
    void batchRefusedStationOneMessage();
    void batchIgnoresATypedCounter();
    void portChangeEndsTheBatch();
    void batchRestartsAtChannelOne();
    void transferButtonsStayHidden();
    void exportAndImportRoundTrips();
    void exportEmptyList();
    void exportNameRule_data();
    void exportNameRule();
    void exportFailureIsReported();
    void importThenExportKeepsTheBytes_data();
    void importThenExportKeepsTheBytes();
    void exportFailingPartWayKeepsTheOldFile();
    void exportNeverOverwritesUnasked();
    void exportCancelledWritesNothing();
    void importCancelledChangesNothing();
    void importUnreadableEmptiesTheBox();
    void readBackAfterImportShowsTheList();
    void exportAfterOtherCodeClearedTheBox();
};

void tst_parameterwindow::singleReadSendsTheFrame()
{
    PtyWindow f;
    RecordingSink &sink = f.sink;
    frmMain &w = *f.w;
    QVERIFY(w.MSComm1->PortOpen());
    // A minute is far longer than the test, so the timer cannot fire; what counts is whether the
    // click leaves it enabled.
    w.Timer2->setInterval(60000);
    w.Timer2->setEnabled(true);
    // Old log text, put there to see that the click clears it.
    w.txtState->setPlainText(QStringLiteral(" 01 02"));
    w.pageParameters->txtChannel->setText(QStringLiteral("1"));

    w.pageParameters->cmdReadAlarm->click();

    // Read at the other end of the pseudo-terminal, so this is what really left the port.
    QCOMPARE(f.pty.receive(8).toHex(' '), hex("02 42 00 00 04 01 BA F6").toHex(' '));
    QCOMPARE(w.txtCommand->text(), QStringLiteral("02 42 00 00 04 01 BA F6 "));
    // The log is the acquisition's: a read-back leaves it running.
    QVERIFY(w.Timer2->Enabled());
    QVERIFY(w.txtState->toPlainText().isEmpty());
    // Red marks values that do not belong to the request now out, so the acquisition boxes change
    // colour on a read-back too.
    for (QLineEdit *box : w.pageAcquisition->txtValue)
        QCOMPARE(ForeColor(box), QColor(Qt::red));
    // A request is out: yellow until a valid reply comes.
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->ImgYellow);
    QVERIFY(sink.shown.isEmpty());
}

void tst_parameterwindow::replyFillsBoxesAndList_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("line"); // empty: no line
    QTest::newRow("channel 1") << "1" << reply("40420F", "E80300") << "1000000" << "1000" << "1::1000000--1000\r\n";
    QTest::newRow("slope 8388608") << "4" << reply("000080", "010000") << "8388608" << "1" << "4::8388608--1\r\n";
    // All 24 bits set must read as 16777215, not as -1.
    QTest::newRow("offset 16777215, no sign") << "8" << reply("000000", "FFFFFF") << "0" << "16777215"
                                             << "8::0--16777215\r\n";
    // 2.5 rounds to the even neighbour 2, so the request is for channel 2, while the line keeps
    // the text as typed. Bytes A0 86 01 are 0x0186A0, which is 100000.
    QTest::newRow("channel rounded half to even") << "2.5" << reply("A08601", "50C300") << "100000" << "50000"
                                                  << "2.5::100000--50000\r\n";
    // Not a reply to the read: the boxes keep what they held ("7" and "77",
    // set below), and the list gets no line.
    QTest::newRow("byte 1 not 0x42") << "3" << reply("40420F", "E80300", 0xC2) << "7" << "77" << "";
    // Two stray bytes follow the complete reply; neither the values nor the line may change
    // because of them.
    QTest::newRow("longer reply: first 13 bytes only matter") << "5" << reply("40420F", "E80300") + hex("FFFF")
                                                               << "1000000" << "1000" << "5::1000000--1000\r\n";
}

void tst_parameterwindow::replyFillsBoxesAndList()
{
    QFETCH(QString, channel);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, slope);
    QFETCH(QString, offset);
    QFETCH(QString, line);
    PtyWindow f;
    frmMain &w = *f.w;
    // In the default rounding mode nearbyint takes halves to the even number, the rule expected of
    // the window: "2.5" gives 2.
    const int c = static_cast<int>(std::nearbyint(channel.toDouble()));
    // The sixteen boxes hold the slopes at index 0 to 7 and the offsets at 8 to 15, so channel 2
    // uses 1 and 9. Odd starting values show whether a box was written.
    w.pageParameters->txtAlarmValue[c - 1]->setText(QStringLiteral("7"));
    w.pageParameters->txtAlarmValue[c + 7]->setText(QStringLiteral("77"));
    // Two existing lines, to prove that a read-back appends and does not replace.
    const QString earlier = QStringLiteral("1::1--1\r\n2::2--2\r\n");
    w.pageParameters->ParameterList = earlier;
    w.pageParameters->txtChannel->setText(channel);

    w.pageParameters->cmdReadAlarm->click();
    // Waiting for the request before answering keeps the order of a real exchange. Byte 5 is the
    // channel.
    QCOMPARE(std::uint8_t(f.pty.receive(8).at(5)), std::uint8_t(c));
    f.pty.send(bytes);
    // The line also goes idle after a reply that is refused, so this wait serves the row that adds
    // no line.
    QTRY_VERIFY_WITH_TIMEOUT(!w.LineBusy(), kWaitMs);

    QCOMPARE(w.pageParameters->txtAlarmValue[c - 1]->text(), slope);
    QCOMPARE(w.pageParameters->txtAlarmValue[c + 7]->text(), offset);
    // Black marks a value that was read just now. After a refused reply the old number stays in
    // the box, but in red.
    QCOMPARE(ForeColor(w.pageParameters->txtAlarmValue[c - 1]), line.isEmpty() ? QColor(Qt::red) : QColor(Qt::black));
    QCOMPARE(w.pageParameters->ParameterList, earlier + line);
    // The list keeps CR LF, while the text box hands its line ends back as a bare LF, so the
    // expected text is converted.
    if (!line.isEmpty())
        QCOMPARE(w.pageParameters->txtset->toPlainText(), QString(earlier + line).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // No other box was touched.
    for (int k = 0; k < 16; ++k)
        if (k != c - 1 && k != c + 7)
            QCOMPARE(w.pageParameters->txtAlarmValue[k]->text(), QStringLiteral("0"));
    QVERIFY(f.sink.shown.isEmpty());
}

// A single read of channel 3 with a good reply over the port, twice: a line
// each time, the new one last.
void tst_parameterwindow::replyOverThePort()
{
    PtyWindow f;
    RecordingSink &sink = f.sink;
    frmMain &w = *f.w;
    w.pageParameters->ParameterList = QStringLiteral("1::1--1\r\n2::2--2\r\n");
    w.pageParameters->txtChannel->setText(QStringLiteral("3"));
    for (int round = 1; round <= 2; ++round) {
        w.pageParameters->cmdReadAlarm_Click();
        QCOMPARE(f.pty.receive(8).size(), 8);
        f.pty.send(reply("40420F", "E80300"));
        // Two lines were there beforehand, so the first round ends with three and the second with
        // four.
        QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->ParameterList.count(QStringLiteral("\r\n")), 2 + round, kWaitMs);
        QVERIFY(w.pageParameters->ParameterList.endsWith(QStringLiteral("\r\n3::1000000--1000\r\n")));
    }
    QCOMPARE(w.pageParameters->txtAlarmValue[2]->text(), QStringLiteral("1000000"));
    // Channel 3's offset box: 3 + 7 = 10.
    QCOMPARE(w.pageParameters->txtAlarmValue[10]->text(), QStringLiteral("1000"));
    // The log shows the reply as it came in, with a space before every byte.
    QVERIFY(w.txtState->toPlainText().startsWith(QStringLiteral(" 02 42 08 40 42 0F")));
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected);
    QVERIFY(sink.shown.isEmpty());
}

void tst_parameterwindow::failedReplyChangesNothingAndSaysWhy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    QTest::newRow("no reply") << QByteArray() << "无应答";
    // A single byte is too short to be judged by its CRC and is reported as incomplete.
    QTest::newRow("one byte") << hex("42") << "应答不完整";
    // A well-formed exception: function 0xC2, code 02 and a valid CRC, so the reason comes from
    // the code.
    QTest::newRow("exception") << [] {
        QByteArray e = hex("02C202");
        modbus::AppendCrc(e);
        return e;
    }() << "异常应答：非法数据地址";
    // Five bytes are a whole exception reply, so this one gets as far as the CRC check and fails
    // there.
    QTest::newRow("5 bytes of an exception, bad CRC") << hex("02C2010000") << "应答校验码错误";
    // Function 0x42 promises 13 bytes. Nine are too few, although the slope is already complete in
    // them.
    QTest::newRow("9 bytes of a good reply") << reply("40420F", "E80300").left(9) << "应答不完整";
}

// A read-back without a valid reply: the list and the boxes stay as they
// were, and the status line says why.
void tst_parameterwindow::failedReplyChangesNothingAndSaysWhy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    PtyWindow f;
    frmMain &w = *f.w;
    w.pageParameters->ParameterList = QStringLiteral("1::1--1\r\n");
    // Differs from the list on purpose: if the failure redrew the box from the list, this text
    // would be gone.
    w.pageParameters->txtset->setPlainText(QStringLiteral("shown"));
    w.pageParameters->txtChannel->setText(QStringLiteral("1"));
    w.pageParameters->cmdReadAlarm->click();
    QCOMPARE(f.pty.receive(8).size(), 8);
    // In the row without a reply nothing is sent, so the failure comes from the window's own
    // timeout.
    if (!bytes.isEmpty())
        f.pty.send(bytes);
    const QString said = QStringLiteral("通道1的参数读取失败：") + why;
    QTRY_VERIFY_WITH_TIMEOUT(w.txtState->toPlainText().contains(said), kWaitMs);
    // The reason has to be the last thing in the log, not merely somewhere in it.
    QVERIFY2(w.txtState->toPlainText().endsWith(said), qPrintable(w.txtState->toPlainText()));
    QCOMPARE(w.pageParameters->ParameterList, QStringLiteral("1::1--1\r\n"));
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QStringLiteral("shown"));
    QCOMPARE(w.pageParameters->txtAlarmValue[0]->text(), QStringLiteral("0"));
    QCOMPARE(w.pageParameters->txtAlarmValue[8]->text(), QStringLiteral("0"));
    QCOMPARE(ForeColor(w.pageParameters->txtAlarmValue[0]), QColor(Qt::red));
    QVERIFY(f.sink.shown.isEmpty());
}

// txtChannel typed over while the read is out: the reply belongs to the
// channel of the click, and its line to the text of the click.
void tst_parameterwindow::replyStaysWithTheChannelOfTheClick()
{
    PtyWindow f;
    frmMain &w = *f.w;
    w.pageParameters->txtChannel->setText(QStringLiteral("3"));
    w.pageParameters->cmdReadAlarm->click();
    QCOMPARE(f.pty.receive(8).size(), 8);
    // A channel out of range, a text that is no number and another valid channel, in turn. The
    // short wait lets the window handle each change before the reply arrives.
    for (const QString &typed : {QStringLiteral("9"), QStringLiteral("x"), QStringLiteral("5")}) {
        w.pageParameters->txtChannel->setText(typed);
        QTest::qWait(20);
    }
    f.pty.send(reply("40420F", "E80300"));
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->ParameterList, QStringLiteral("3::1000000--1000\r\n"), kWaitMs);
    QCOMPARE(w.pageParameters->txtAlarmValue[2]->text(), QStringLiteral("1000000"));
    QCOMPARE(w.pageParameters->txtAlarmValue[10]->text(), QStringLiteral("1000"));
    // Channel 5 was in the box when the reply came, but its slope box must stay untouched.
    QCOMPARE(w.pageParameters->txtAlarmValue[4]->text(), QStringLiteral("0"));
    // The reply must not put the clicked channel back over what was typed meanwhile.
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("5"));
}

void tst_parameterwindow::refusedReadSendsNothing_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("message");
    const QString badChannel = QStringLiteral("请输入正确的通道号，通道号应为1-8的整数");
    // The station rule of every request: the whole part, 1..250.
    const QString badStation = acquisition::kMsgStation;
    QTest::newRow("channel 0") << "2" << "0" << badChannel;
    QTest::newRow("channel 9") << "2" << "9" << badChannel;
    // The range is checked after rounding: 8.6 becomes 9 and is refused, although 8.4 would round
    // to 8.
    QTest::newRow("channel 8.6 rounds to 9") << "2" << "8.6" << badChannel;
    // Half goes to the even number, so 0.5 becomes 0 and not 1.
    QTest::newRow("channel 0.5 rounds to 0") << "2" << "0.5" << badChannel;
    QTest::newRow("channel -1") << "2" << "-1" << badChannel;
    QTest::newRow("channel text") << "2" << "abc" << badChannel;
    QTest::newRow("channel empty") << "2" << "" << badChannel;
    QTest::newRow("station 0") << "0" << "1" << badStation;
    // The station is cut to its whole part and not rounded as the channel is, so 0.9 is 0.
    QTest::newRow("station 0.9 is 0") << "0.9" << "1" << badStation;
    QTest::newRow("station 251") << "251" << "1" << badStation;
    // Stored in a single byte, 256 would turn into 0, so the check has to come before the number
    // is narrowed.
    QTest::newRow("station 256") << "256" << "1" << badStation;
    QTest::newRow("station -1") << "-1" << "1" << badStation;
    QTest::newRow("station text") << "x2" << "1" << badStation;
    QTest::newRow("station empty") << "" << "1" << badStation;
    // One message and not two: the station is checked first and ends the click.
    QTest::newRow("both bad: the station is named") << "abc" << "abc" << badStation;
}

void tst_parameterwindow::refusedReadSendsNothing()
{
    QFETCH(QString, station);
    QFETCH(QString, channel);
    QFETCH(QString, message);
    PtyWindow f;
    RecordingSink &sink = f.sink;
    frmMain &w = *f.w;
    QVERIFY(w.MSComm1->PortOpen());
    w.Timer2->setInterval(60000);
    w.Timer2->setEnabled(true);
    // A marker in the command box: it survives only if no frame was built.
    w.txtCommand->setText(QStringLiteral("before"));
    w.pageAcquisition->txtStationID->setText(station);
    w.pageParameters->txtChannel->setText(channel);

    w.pageParameters->cmdReadAlarm->click();

    QCOMPARE(sink.texts(), QStringList{message});
    QCOMPARE(sink.shown.first().title, QStringLiteral("系统提示"));
    QCOMPARE(w.txtCommand->text(), QStringLiteral("before"));
    QVERIFY(w.Timer2->Enabled());
    // Listens for 300 ms and expects not a single byte on the line.
    QVERIFY(f.pty.receive(1, 300).isEmpty());
}

void tst_parameterwindow::batchAgainstTheModule_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::newRow("prompt replies") << 0;
    // Each reply comes after the next 500 ms step would have been due.
    QTest::newRow("replies 600 ms late") << 600;
}

void tst_parameterwindow::batchAgainstTheModule()
{
    QFETCH(int, lateMs);
    RecordingSink sink;
    ProgramDir dir;
    // Built after the folder it works in and before the window that talks to it, so on leaving the
    // test the window goes first.
    sim::PtyModule module(dir.path(), kPort);
    QVERIFY2(module.start(), qPrintable(module.errorString()));
    for (int ch = 1; ch <= 8; ++ch) {
        // Distinct values near the top of the 24-bit range: channel 1 holds 1000001 and 16777214.
        module.module().setSlope(ch, 1000000 + ch);
        module.module().setOffset(ch, 16777215 - ch);
    }
    if (lateMs > 0)
        module.module().setFault({sim::FaultKind::Late, lateMs});
    dir.write(QStringLiteral("comm.set"), "12,19200\r\n");
    frmMain w(dir.path());
    QVERIFY(w.MSComm1->PortOpen());
    w.pageAcquisition->txtStationID->setText(QStringLiteral("2"));
    // Leftovers from before, in the list and in the box; both must be gone when the batch has
    // ended.
    w.pageParameters->ParameterList = QStringLiteral("old\r\n");
    w.pageParameters->txtset->setPlainText(QStringLiteral("old"));
    // Set up before the click, so the first request is counted too.
    QSignalSpy requests(&module, &sim::PtyModule::requestReceived);

    w.pageParameters->cmdReadAll->click();
    QCOMPARE(w.Timer3->Interval(), 500);
    // The limit is generous because the late row adds 600 ms to each of eight replies.
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer3->Enabled(), 60000);
    // Waits for the eighth line separately, so the check does not depend on the timer stopping
    // after the last reply has been filed.
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->ParameterList.count(QStringLiteral("\r\n")), 8, kWaitMs);
    QTest::qWait(600); // a stray ninth request would have shown by now

    QCOMPARE(requests.size(), 8);
    QString expected;
    for (int ch = 1; ch <= 8; ++ch) {
        // Requests are compared by position, so this checks the order as well as the number: the
        // first is for channel 1, the last for 8.
        const QByteArray frame = requests.at(ch - 1).at(0).toByteArray();
        QCOMPARE(static_cast<int>(static_cast<std::uint8_t>(frame.at(5))), ch);
        QCOMPARE(w.pageParameters->txtAlarmValue[ch - 1]->text(), QString::number(1000000 + ch));
        QCOMPARE(w.pageParameters->txtAlarmValue[ch + 7]->text(), QString::number(16777215 - ch));
        QCOMPARE(ForeColor(w.pageParameters->txtAlarmValue[ch - 1]), QColor(Qt::black));
        expected += QStringLiteral("%1::%2--%3\r\n").arg(ch).arg(1000000 + ch).arg(16777215 - ch);
    }
    QCOMPARE(w.pageParameters->ParameterList, expected);
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("8"));
    QVERIFY(sink.shown.isEmpty());
}

void tst_parameterwindow::batchWithPortClosed()
{
    RecordingSink sink;
    ClosedWindow f;
    frmMain &w = *f.w;
    QVERIFY(!w.MSComm1->PortOpen());
    sink.clear();
    QStringList built;
    // Connected after the window is built, so it catches only what the batch writes. The signal
    // fires on a change of text, and the eight frames differ in channel and CRC, so each gives one
    // entry.
    connect(w.txtCommand, &QLineEdit::textChanged, &w, [&built](const QString &text) { built << text; });

    w.pageParameters->cmdReadAll_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer3->Enabled(), 30000);

    QStringList expected;
    for (int ch = 1; ch <= 8; ++ch) {
        QByteArray frame = hex("0242000004");
        // The expected frame: station 2, function 0x42, the fixed bytes 00 00 04, then the channel
        // and the CRC.
        frame.append(static_cast<char>(ch));
        modbus::AppendCrc(frame);
        expected << modbus::RequestText(frame);
    }
    // The requests are built and shown even though the closed port cannot send them.
    QCOMPARE(built, expected);
    QVERIFY(w.pageParameters->ParameterList.isEmpty());
    QVERIFY(w.pageParameters->txtset->toPlainText().isEmpty());
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("8"));
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgNotConnected);
    // Nothing was read: every channel is named, and its boxes are red.
    QCOMPARE(sink.texts(), QStringList{QStringLiteral("以下通道没有读到有效应答，红色的数值不是本次读到的：通道1、通道2、通道3、"
                                                      "通道4、通道5、通道6、通道7、通道8")});
    // Both the slopes and the offsets, all sixteen boxes.
    for (QLineEdit *box : w.pageParameters->txtAlarmValue)
        QCOMPARE(ForeColor(box), QColor(Qt::red));
}

void tst_parameterwindow::batchRefusedStationOneMessage()
{
    PtyWindow f;
    RecordingSink &sink = f.sink;
    frmMain &w = *f.w;
    // Above the limit of 250, so the batch must be refused before it changes the list, the box or
    // the channel.
    w.pageAcquisition->txtStationID->setText(QStringLiteral("300"));
    w.pageParameters->txtChannel->setText(QStringLiteral("5"));
    w.pageParameters->ParameterList = QStringLiteral("5::1000000--1000\r\n");
    w.pageParameters->txtset->setPlainText(QStringLiteral("5::1000000--1000\n"));
    w.pageParameters->cmdReadAll_Click();
    QVERIFY(!w.Timer3->isTicking());
    QVERIFY(!w.BatchRunning());
    // Nothing is thrown away by a batch that cannot start.
    QCOMPARE(w.pageParameters->ParameterList, QStringLiteral("5::1000000--1000\r\n"));
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QStringLiteral("5::1000000--1000\n"));
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("5"));
    // More than two of the batch's 500 ms steps, so a message repeated at every step would show up
    // here.
    QTest::qWait(1200);
    QCOMPARE(sink.texts(), QStringList{acquisition::kMsgStation});
    QVERIFY(f.pty.receive(1, 100).isEmpty());
}

// The batch counts its own channels: a counter typed over while it runs
// changes what is shown, never what is read.
void tst_parameterwindow::batchIgnoresATypedCounter()
{
    testsupport::SimWindow b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    // Counts at the module's end of the line, so it sees what was really requested, whatever the
    // channel box shows.
    QSignalSpy requests(&b.module, &sim::PtyModule::requestReceived);
    w.pageParameters->cmdReadAll_Click();
    QVERIFY(w.Timer3->Enabled());
    // A text that is no number, typed while the batch is under way. A batch that read its channel
    // from the box would stop or be refused here.
    w.pageParameters->txtChannel->setText(QStringLiteral("abc"));
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= 2, kWaitMs);
    // A number out of range this time, again in the middle of the batch, once at least two
    // requests have gone out.
    w.pageParameters->txtChannel->setText(QStringLiteral("-5"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer3->Enabled(), 30000);
    QCOMPARE(requests.size(), 8);
    for (int ch = 1; ch <= 8; ++ch)
        QCOMPARE(int(std::uint8_t(requests.at(ch - 1).at(0).toByteArray().at(5))), ch);
    QCOMPARE(w.pageParameters->ParameterList.count(QStringLiteral("\r\n")), 8);
    // The batch writes its own counter over the typed text, so the box ends at 8.
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("8"));
    QVERIFY(b.sink.shown.isEmpty());
}

// Another port while the batch runs: it ends at once, named, with the
// channels it did not read; nothing more goes out.
void tst_parameterwindow::portChangeEndsTheBatch()
{
    testsupport::SimWindow b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    frmMain &w = *b.w;
    QSignalSpy requests(&b.module, &sim::PtyModule::requestReceived);
    // The module takes the request but does not answer, so channel 1 is still open when the port
    // changes.
    b.module.module().setFault({sim::FaultKind::NoReply, 0});
    // A second pseudo-terminal, linked as port 13, gives the window something it can open; nothing
    // writes to its other end.
    PtyPair silent;
    QVERIFY(silent.ok());
    b.dir.linkPort(13, silent.slavePath());
    w.pageParameters->cmdReadAll_Click();
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, kWaitMs);
    // The list index starts at 0, so COM13 is number 12. The change takes effect within this call,
    // as the checks right below need no wait.
    w.panelPort->Combo1->setListIndex(12); // COM13, where nobody answers
    QVERIFY(w.MSComm1->PortOpen());
    QVERIFY(!w.BatchRunning());
    QVERIFY(!w.Timer3->Enabled());
    // Only channel 1 had been asked. Channels 2 to 8 are not named, since the stop came before
    // their turn.
    QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("串口已更换，批量读出参数已停止。\n"
                                                        "以下通道没有读到有效应答，红色的数值不是本次读到的：通道1")});
    // Long enough for two more steps: the old port must get no further request, and no second
    // message may appear.
    QTest::qWait(1200);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(b.sink.shown.size(), 1);
}

void tst_parameterwindow::batchRestartsAtChannelOne()
{
    RecordingSink sink;
    ClosedWindow f;
    frmMain &w = *f.w;
    w.pageParameters->cmdReadAll_Click();
    QCOMPARE(w.RunningBatchName(), QStringLiteral("批量读出参数"));
    // Waits until the batch is well past its start, so that a wrong restart at channel 1 could be
    // told apart.
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->txtChannel->text(), QStringLiteral("3"), kWaitMs);
    // A second click while it runs is refused and disturbs nothing.
    w.pageParameters->cmdReadAll_Click();
    QCOMPARE(sink.texts(), QStringList{QStringLiteral("批量读出参数正在进行，批量读出参数未开始。请等批量读出参数结束后再试。")});
    // The refused click must not set the running batch back to the beginning.
    QVERIFY(w.pageParameters->txtChannel->text() != QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer3->Enabled(), 30000);
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("8"));
    QVERIFY(!w.BatchRunning());
    // Once it has ended, a new batch starts at channel 1 with an empty list.
    w.pageParameters->ParameterList = QStringLiteral("1::1--1\r\n");
    // The next two checks need no wait: the channel box and the list are reset before the click
    // handler returns.
    w.pageParameters->cmdReadAll_Click();
    QCOMPARE(w.pageParameters->txtChannel->text(), QStringLiteral("1"));
    QVERIFY(w.pageParameters->ParameterList.isEmpty());
    QVERIFY(w.Timer3->Enabled());
}

void tst_parameterwindow::transferButtonsStayHidden()
{
    ClosedWindow f;
    // isHidden tells whether the widget itself was hidden, so it works although this window is not
    // shown; isVisible would be false for all three buttons.
    QVERIFY(!f.w->pageParameters->cmdReadAlarm->isHidden());
    QVERIFY(f.w->pageParameters->cmdSaveFile->isHidden());
    QVERIFY(f.w->pageParameters->Command1->isHidden());
}

// Read back two channels, export, import, export again, import and export a
// third time: each export wraps the shown text in one more pair of quotes,
// byte for byte.
void tst_parameterwindow::exportAndImportRoundTrips()
{
    // Dialogs take their answers from this queue in order, so each click on export or import needs
    // its answer queued first.
    ScriptedDialogs dialogs;
    SimList f;
    QVERIFY2(f.start(), qPrintable(f.module.errorString()));
    RecordingSink &sink = f.sink;
    frmMain &w = *f.w;
    readBack(w, QStringLiteral("1"));
    readBack(w, QStringLiteral("2"));
    const QByteArray list = "1::1000000--1000\r\n2::100000--50000\r\n";
    QCOMPARE(w.pageParameters->ParameterList.toLatin1(), list);

    const QString first = f.dir.file(QStringLiteral("first"));
    dialogs.answers.enqueue(first);
    w.pageParameters->cmdSaveFile_Click();
    // The chosen name had no ending, so the file is looked for under the name with ".txt".
    const QByteArray once = readFile(first + QStringLiteral(".txt"));
    QCOMPARE(once, "\"" + list + "\"\r\n");
    // Split at LF, the third piece is the closing quote with its CR: the quote stands alone on a
    // line, because the list ends in CR LF.
    QCOMPARE(once.split('\n').at(2), QByteArray("\"\r"));

    QCOMPARE(dialogs.asked.size(), 1);
    QCOMPARE(dialogs.asked[0].kind, DialogRequest::Save);
    QCOMPARE(dialogs.asked[0].filter, QStringLiteral("txt|*.txt"));
    QCOMPARE(dialogs.asked[0].flags, 2);
    QCOMPARE(dialogs.asked[0].initDir, w.DialogInitDir());

    dialogs.answers.enqueue(first + QStringLiteral(".txt"));
    w.pageParameters->Command1_Click();
    QCOMPARE(dialogs.asked[1].kind, DialogRequest::Open);
    QCOMPARE(dialogs.asked[1].filter, QStringLiteral("txt|*.txt"));
    QCOMPARE(dialogs.asked[1].flags, 2);
    QCOMPARE(dialogs.asked[1].initDir, w.DialogInitDir());
    // The quotes of the file are shown as part of the text; import takes nothing away.
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QString::fromLatin1(once).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Import changes only the box. The list of read-backs keeps its two lines.
    QCOMPARE(w.pageParameters->ParameterList.toLatin1(), list);

    const QString second = f.dir.file(QStringLiteral("second.txt"));
    dialogs.answers.enqueue(second);
    w.pageParameters->cmdSaveFile_Click();
    const QByteArray twice = readFile(second);
    // The second file is the first one between another pair of quotes, closing line end included.
    QCOMPARE(twice, "\"" + once + "\"\r\n");

    dialogs.answers.enqueue(second);
    w.pageParameters->Command1_Click();
    const QString third = f.dir.file(QStringLiteral("third.txt"));
    dialogs.answers.enqueue(third);
    w.pageParameters->cmdSaveFile_Click();
    // Import and export a third time add exactly one more layer, so no byte is lost or changed on
    // the way.
    QCOMPARE(readFile(third), "\"" + twice + "\"\r\n");
    QVERIFY(sink.shown.isEmpty());
}

void tst_parameterwindow::exportEmptyList()
{
    RecordingSink sink;
    ScriptedDialogs dialogs;
    ClosedWindow f;
    const QString path = f.dir.file(QStringLiteral("empty.txt"));
    dialogs.answers.enqueue(path);
    f.w->pageParameters->cmdSaveFile_Click();
    // An empty list is still a valid export: two quotes and CR LF.
    QCOMPARE(readFile(path), QByteArray("\"\"\r\n"));
    QVERIFY(sink.shown.isEmpty());
}

void tst_parameterwindow::exportNameRule_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no ending") << "list" << "list.txt";
    QTest::newRow(".txt kept") << "list.txt" << "list.txt";
    QTest::newRow(".TXT gets .txt") << "list.TXT" << "list.TXT.txt";
}

void tst_parameterwindow::exportNameRule()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    ScriptedDialogs dialogs;
    ClosedWindow f;
    // An existing file is emptied first, not appended to.
    f.dir.write(written, "a much longer earlier content\r\n");
    // The earlier content is longer than the new, so bytes left over from it would show at the
    // end.
    dialogs.answers.enqueue(f.dir.file(chosen));
    f.w->pageParameters->cmdSaveFile_Click();
    QCOMPARE(f.dir.read(written), QByteArray("\"\"\r\n"));
    // The name without the ending must not appear as a file of its own, unless it already was the
    // final name.
    QVERIFY(!QFile::exists(f.dir.file(chosen)) || chosen == written);

    // The same choice is now given to import: "list" has to lead to list.txt there too.
    dialogs.answers.enqueue(f.dir.file(chosen));
    f.w->pageParameters->txtset->setPlainText(QStringLiteral("x"));
    f.w->pageParameters->Command1_Click();
    QCOMPARE(f.w->pageParameters->txtset->toPlainText(), QStringLiteral("\"\"\n"));
}

void tst_parameterwindow::exportFailureIsReported()
{
    RecordingSink sink;
    ScriptedDialogs dialogs;
    ClosedWindow f;
    sink.clear();
    // The folder does not exist, so the file cannot be created.
    const QString path = f.dir.file(QStringLiteral("no-such-folder/list.txt"));
    dialogs.answers.enqueue(path);
    f.w->pageParameters->cmdSaveFile_Click();
    QCOMPARE(sink.shown.size(), 1);
    QCOMPARE(sink.shown[0].title, QStringLiteral("系统提示"));
    // Only the beginning is compared, because the reason after it comes from the system and may
    // differ between machines.
    QVERIFY2(sink.shown[0].text.startsWith(QStringLiteral("参数文件 %1 保存失败：").arg(path)),
             qPrintable(sink.shown[0].text));
    QVERIFY(!QFile::exists(path));
}

// A list from a Windows PC keeps its code page and its line ends: the export
// after an import is the file between one more pair of quotes.
void tst_parameterwindow::importThenExportKeepsTheBytes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    // The shown text is the same in this row and the next although the bytes differ, so the
    // encoding has to be remembered from import to export.
    QTest::newRow("UTF-8") << QByteArray("\"1::1--2\r\n\xE9\x80\x9A\xE9\x81\x93\r\n\"\r\n")
                           << QStringLiteral("\"1::1--2\n通道\n\"\n");
    QTest::newRow("GB18030") << QByteArray("\"1::1--2\r\n\xCD\xA8\xB5\xC0\r\n\"\r\n")
                             << QStringLiteral("\"1::1--2\n通道\n\"\n");
    // The box shows both the lone LF and the lone CR as LF, so the original line ends cannot be
    // rebuilt from it; they have to be kept beside it.
    QTest::newRow("GB18030, lone LF and CR") << QByteArray("\xCD\xA8\xB5\xC0\n2::3--4\r5")
                                             << QStringLiteral("通道\n2::3--4\n5");
}

void tst_parameterwindow::importThenExportKeepsTheBytes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    RecordingSink sink;
    ScriptedDialogs dialogs;
    ClosedWindow f;
    sink.clear();
    f.dir.write(QStringLiteral("from-pc.txt"), file);
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("from-pc.txt")));
    f.w->pageParameters->Command1_Click();
    QCOMPARE(f.w->pageParameters->txtset->toPlainText(), shown);
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("again.txt")));
    f.w->pageParameters->cmdSaveFile_Click();
    // Nothing was edited in between, so the file comes back byte for byte inside the new quotes.
    QCOMPARE(f.dir.read(QStringLiteral("again.txt")), '"' + file + "\"\r\n");
    QVERIFY(sink.shown.isEmpty());
}

// A disk that fills up during the export leaves the earlier file whole.
void tst_parameterwindow::exportFailingPartWayKeepsTheOldFile()
{
    RecordingSink sink;
    ScriptedDialogs dialogs;
    ClosedWindow f;
    sink.clear();
    const QByteArray earlier = "\"1::1000000--1000\r\n\"\r\n";
    f.dir.write(QStringLiteral("list.txt"), earlier);
    // 200 characters, twice the size limit set below, so the write has to fail part of the way
    // through.
    f.w->pageParameters->txtset->setPlainText(QString(200, QLatin1Char('x')));
    {
        // The limit lives in a block of its own, so it is lifted again before the checks that
        // follow.
        FileSizeLimit limit(100);
        QVERIFY(limit.ok());
        dialogs.answers.enqueue(f.dir.file(QStringLiteral("list.txt")));
        f.w->pageParameters->cmdSaveFile_Click();
    }
    QCOMPARE(f.dir.read(QStringLiteral("list.txt")), earlier);
    // Hidden files are listed too, so a temporary file left behind by the broken export would be
    // noticed.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("comm.set"), QStringLiteral("list.txt")}));
    QCOMPARE(sink.shown.size(), 1);
    QVERIFY(sink.shown[0].text.startsWith(QStringLiteral("参数文件 ")));
}

// The overwrite question is about the name written, ".txt" included.
void tst_parameterwindow::exportNeverOverwritesUnasked()
{
    ScriptedDialogs dialogs;
    ClosedWindow f;
    f.dir.write(QStringLiteral("list.txt"), "earlier\r\n");
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("list")));
    // Answers the overwrite question with no. No second file name is queued, so the dialog that
    // opens again counts as cancelled.
    dialogs.overwriteAnswers.enqueue(false);
    f.w->pageParameters->cmdSaveFile_Click(); // "no", then the dialog shown again is cancelled
    // The question names list.txt although "list" was chosen; asking about "list" would have found
    // no file and overwritten the other.
    QCOMPARE(dialogs.overwriteAsked, QStringList{f.dir.file(QStringLiteral("list.txt"))});
    QCOMPARE(dialogs.asked.size(), 2);
    QCOMPARE(dialogs.asked[0].defaultExt, QStringLiteral("txt"));
    QCOMPARE(f.dir.read(QStringLiteral("list.txt")), QByteArray("earlier\r\n"));

    // The same choice once more, this time with yes, and the old content is replaced.
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("list")));
    dialogs.overwriteAnswers.enqueue(true);
    f.w->pageParameters->cmdSaveFile_Click();
    QCOMPARE(f.dir.read(QStringLiteral("list.txt")), QByteArray("\"\"\r\n"));
}

void tst_parameterwindow::exportCancelledWritesNothing()
{
    RecordingSink sink;
    ScriptedDialogs dialogs;
    ClosedWindow f;
    sink.clear();
    const QString path = f.dir.file(QStringLiteral("list.txt"));
    // The first export goes through, so a previous file name exists. The file is then removed: if
    // the cancelled dialog fell back on that name, it would appear again.
    dialogs.answers.enqueue(path);
    f.w->pageParameters->cmdSaveFile_Click();
    QVERIFY(QFile::remove(path));
    // An empty optional stands for a dialog that was cancelled.
    dialogs.answers.enqueue(std::nullopt);
    f.w->pageParameters->cmdSaveFile_Click();
    QCOMPARE(dialogs.asked.size(), 2);
    QVERIFY(!QFile::exists(path));
    QVERIFY(sink.shown.isEmpty());
}

// The previous dialog's name must not be taken for a new choice.
void tst_parameterwindow::importCancelledChangesNothing()
{
    ScriptedDialogs dialogs;
    ClosedWindow f;
    frmMain &w = *f.w;
    f.dir.write(QStringLiteral("list.txt"), "\"file\"\r\n");
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("list.txt")));
    w.pageParameters->Command1_Click();
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QStringLiteral("\"file\"\n"));

    // Replaces the imported text, so a repeated import of the earlier file would be visible.
    w.pageParameters->txtset->setPlainText(QStringLiteral("typed"));
    dialogs.answers.enqueue(std::nullopt);
    w.pageParameters->Command1_Click();
    QCOMPARE(dialogs.asked.size(), 2);
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QStringLiteral("typed"));
}

void tst_parameterwindow::importUnreadableEmptiesTheBox()
{
    RecordingSink sink;
    ScriptedDialogs dialogs;
    ClosedWindow f;
    frmMain &w = *f.w;
    sink.clear();
    w.pageParameters->ParameterList = QStringLiteral("1::1--1\r\n");
    w.pageParameters->txtset->setPlainText(QStringLiteral("1::1--1"));
    // Import adds ".txt" to the name, and no such file exists under either name.
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("missing")));
    w.pageParameters->Command1_Click();
    // A file that cannot be read empties the box without a message, while the list of read-backs
    // stays.
    QVERIFY(w.pageParameters->txtset->toPlainText().isEmpty());
    QCOMPARE(w.pageParameters->ParameterList, QStringLiteral("1::1--1\r\n"));
    QVERIFY(sink.shown.isEmpty());

    // A folder by that name cannot be read as a file either.
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("folder.txt")));
    w.pageParameters->txtset->setPlainText(QStringLiteral("x"));
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("folder.txt")));
    w.pageParameters->Command1_Click();
    QVERIFY(w.pageParameters->txtset->toPlainText().isEmpty());
}

void tst_parameterwindow::readBackAfterImportShowsTheList()
{
    ScriptedDialogs dialogs;
    SimList f;
    QVERIFY2(f.start(), qPrintable(f.module.errorString()));
    frmMain &w = *f.w;
    w.pageParameters->ParameterList = QStringLiteral("1::1--1\r\n");
    f.dir.write(QStringLiteral("list.txt"), "\"imported\"\r\n");
    dialogs.answers.enqueue(f.dir.file(QStringLiteral("list.txt")));
    w.pageParameters->Command1_Click();
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QStringLiteral("\"imported\"\n"));
    // Import is for showing and saving only: the coefficient boxes keep their starting values.
    QCOMPARE(w.pageParameters->txtAlarmValue[0]->text(), QStringLiteral("0"));

    // Channel 2 gets values other than those set at the start, so the line below can only come
    // from this read.
    f.module.module().setSlope(2, 1000000);
    f.module.module().setOffset(2, 1000);
    readBack(w, QStringLiteral("2"));
    // The read-back adds to the list, not to the imported text, and the box then shows the list in
    // full.
    QCOMPARE(w.pageParameters->txtset->toPlainText(), QStringLiteral("1::1--1\n2::1000000--1000\n"));

    const QString path = f.dir.file(QStringLiteral("out.txt"));
    dialogs.answers.enqueue(path);
    w.pageParameters->cmdSaveFile_Click();
    // The box shows LF, but it has not been edited since the list was put there, so the export
    // writes the list's own CR LF.
    QCOMPARE(readFile(path), QByteArray("\"1::1--1\r\n2::1000000--1000\r\n\"\r\n"));
}

// Another batch clears the box directly; the export then writes what is shown.
void tst_parameterwindow::exportAfterOtherCodeClearedTheBox()
{
    ScriptedDialogs dialogs;
    SimList f;
    QVERIFY2(f.start(), qPrintable(f.module.errorString()));
    frmMain &w = *f.w;
    readBack(w, QStringLiteral("1"));
    // Empties the box alone, as code outside the read-back would; the read-back's line is still in
    // the list.
    w.pageParameters->txtset->clear();
    const QString path = f.dir.file(QStringLiteral("out.txt"));
    dialogs.answers.enqueue(path);
    w.pageParameters->cmdSaveFile_Click();
    // What the box shows decides: the text kept from the read-back must not come back into the
    // file.
    QCOMPARE(readFile(path), QByteArray("\"\"\r\n"));

    // And an operator's edit is written with CR LF line ends.
    w.pageParameters->txtset->setPlainText(QStringLiteral("a\nb"));
    dialogs.answers.enqueue(path);
    w.pageParameters->cmdSaveFile_Click();
    QCOMPARE(readFile(path), QByteArray("\"a\r\nb\"\r\n"));
}

// Real widgets are built here, so the tests need a full application object and its event loop.
QTEST_MAIN(tst_parameterwindow)
#include "tst_parameterwindow.moc"

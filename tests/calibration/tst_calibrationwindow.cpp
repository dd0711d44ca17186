// The calibration page of the real window over a real pseudo-terminal whose
// far end the test plays: which bytes each button sends, how replies fill the
// boxes, what is refused with which message, and how the batches pace.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "acquisition/Temperatures.h"
#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

using testsupport::ProgramDir;
using testsupport::PtyPair;
using testsupport::RecordingSink;

namespace {

// The checksum is computed here, so the tests can give frames as readable hex. Spaces in the text
// do no harm, because fromHex skips them.
QByteArray frame(const char *hexWithoutCrc)
{
    QByteArray bytes = QByteArray::fromHex(hexWithoutCrc);
    modbus::AppendCrc(bytes);
    return bytes;
}

// Station 2's coefficient write, value least significant byte first.
QByteArray writeFrame(int selector, int channel, int value)
{
    QByteArray bytes = QByteArray::fromHex("0242");
    // The value goes out in 24 bits, followed by a zero byte. 100000 is 0x0186A0 and becomes A0 86
    // 01 00; a value above 0xFFFFFF would lose its upper bits here.
    for (int b : {selector, channel, value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, 0})
        bytes.append(static_cast<char>(b));
    modbus::AppendCrc(bytes);
    return bytes;
}

// This is the form of the window's command line except for the space the window puts at the end,
// which the tests add themselves.
QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

const QString kNotCommand = QStringLiteral("请输入正确的命令，命令、地址、数据长度等都应该是十六进制数据");
const QString kBadAddress = QStringLiteral("请输入正确的地址、数据长度，地址和数据长度不能为0，数据长度值范围为1-21");

// A window on a pseudo-terminal linked as COM12 (or on no port at all).
struct Bench {
    // The window is declared last, so it is destroyed first, while the sink, the directory and the
    // terminal it uses still exist.
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty;
    std::unique_ptr<frmMain> w;
    explicit Bench(bool connected = true)
    {
        // The port link and the settings file must be in place before the window is built, since
        // it opens its port while starting. Unconnected, the settings name port 30, for which no
        // link was made, and the port stays closed.
        if (connected)
            dir.linkPort(12, pty.slavePath());
        dir.write(QStringLiteral("comm.set"), connected ? "12,19200\r\n" : "30,19200\r\n");
        w = std::make_unique<frmMain>(dir.path());
    }
    // Plays the module once: takes a request of `length` bytes and answers it.
    QByteArray exchange(int length, const QByteArray &reply)
    {
        // The request is taken before the reply is sent, so the reply arrives as the answer to a
        // request that is already out. The caller gets the request back to compare its bytes.
        const QByteArray request = pty.receive(length);
        pty.send(reply);
        return request;
    }
    // Every request has had its outcome.
    bool settled() { return QTest::qWaitFor([this] { return !w->LineBusy(); }, 5000); }
    // Nothing at all went over the line.
    bool silent() const { return pty.receive(1, 300).isEmpty(); }
};

// The window against the simulated module, which echoes every write; the
// frames it received, in order.
struct OnSim : testsupport::SimWindow {
    QList<QByteArray> frames;
    // This hides the start() of the base, so tests have to call it on OnSim itself or frames stays
    // empty. The connection is made before the window starts, so that the earliest request is
    // recorded as well.
    bool start()
    {
        QObject::connect(&module, &sim::PtyModule::requestReceived, [this](const QByteArray &f) { frames << f; });
        return SimWindow::start();
    }
};

} // namespace

// Each test builds its own window, so box texts, timers and waiting requests do not carry over. Qt
// Test calls a slot ending in _data first and then runs the slot of the same name once per row.
class tst_calibrationwindow : public QObject {
    Q_OBJECT
private slots:
    void singleRead_data();
    void singleRead();
    void batchReadFillsItsColumn();
    void readRefused_data();
    void readRefused();
    void singleComputation();
    void singleComputationZeroSpan();
    void singleComputationRefusesText_data();
    void singleComputationRefusesText();
    void batchComputation();
    void singleWrite_data();
    void singleWrite();
    void singleWriteRefused_data();
    void singleWriteRefused();
    void writeOnClosedPort();
    void failedWriteSaysWhy_data();
    void failedWriteSaysWhy();
    void queuedWriteSendsTheValueOfItsClick();
    void batchWrite_data();
    void batchWrite();
    void batchWriteSkipsRefusedChannels();
    void batchWriteRefusesABadStation();
    void batchIgnoresATypedCounter();
    void portChangeEndsTheBatch();
};

void tst_calibrationwindow::singleRead_data()
{
    // Boxes 0 to 7 hold the low readings of channels 1 to 8 and boxes 8 to 15 the high ones. Both
    // read register 7 + channel, so box 15 is channel 8 and asks for register 0x000F.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text"); // of txtValueR(index); "0" = untouched
    // The reply carries two data bytes, the higher one first: 0x1234 is 4660.
    QTest::newRow("channel 1 low") << 0 << "3" << frame("020300080001") << frame("0203021234") << "4660";
    QTest::newRow("channel 1 high, same frame") << 8 << "3" << frame("020300080001") << frame("0203021234")
                                                << "4660";
    QTest::newRow("channel 8 high") << 15 << "3" << frame("0203000F0001") << frame("0203020BB8") << "3000";
    // The count is unsigned, so FFFF shows as 65535 and not as -1.
    QTest::newRow("channel 8 low") << 7 << "3" << frame("0203000F0001") << frame("020302FFFF") << "65535";
    QTest::newRow("function 4 is sent, its reply not decoded")
        << 0 << "4" << frame("020400080001") << frame("0204021234") << "0";
    // Only the whole part of the function text is used. Box 2 is channel 3, hence register 0x000A.
    QTest::newRow("function text 3.7 is 3") << 2 << "3.7" << frame("0203000A0001") << frame("0203020001") << "1";
}

void tst_calibrationwindow::singleRead()
{
    QFETCH(int, index);
    QFETCH(QString, function);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    Bench b;
    QVERIFY(b.w->MSComm1->PortOpen());
    b.w->pageAcquisition->txtFunID->setText(function);
    // The temperature line gets a text first, so that the check at the end can tell a cleared line
    // from one left alone.
    b.w->pageAcquisition->txtOutPut->setText(QStringLiteral("1#:25.0 "));
    // The box turns red at the click, before any reply. The colour is checked before exchange()
    // answers, because a decoded reply turns it black.
    b.w->pageParameters->cmdReadR[index]->click();
    QCOMPARE(ForeColor(b.w->pageParameters->txtValueR[index]), QColor(Qt::red));
    QCOMPARE(b.exchange(8, reply), request);
    QCOMPARE(b.w->txtCommand->text(), hex(request) + QLatin1Char(' '));
    // The reply is handled in the event loop. Without this wait the box could still hold its old
    // text.
    QVERIFY(b.settled());
    QCOMPARE(b.w->pageParameters->txtValueR[index]->text(), text);
    QCOMPARE(ForeColor(b.w->pageParameters->txtValueR[index]), text == QLatin1String("0") ? QColor(Qt::red) : QColor(Qt::black));
    for (int i = 0; i < 16; ++i)
        if (i != index)
            QCOMPARE(b.w->pageParameters->txtValueR[i]->text(), QStringLiteral("0"));
    // The station and function bytes must show whether or not the reply is decoded. The whole
    // reply is compared only where the function text is exactly 3.
    QVERIFY(b.w->txtState->toPlainText().startsWith(modbus::ReplyText(reply.left(2))));
    if (function == QLatin1String("3"))
        QCOMPARE(b.w->txtState->toPlainText(), modbus::ReplyText(reply));
    // A decoded count reply leaves the temperature line empty; an undecoded one leaves it alone.
    QCOMPARE(b.w->pageAcquisition->txtOutPut->text(), text == QLatin1String("0") ? QStringLiteral("1#:25.0 ") : QString());
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_calibrationwindow::batchReadFillsItsColumn()
{
    Bench b;
    // Both columns are read in the same window, one after the other. The values are compared only
    // after the second read, which shows that it leaves the first column alone.
    for (int column : {0, 1}) {
        const QByteArray reply = column == 0 ? frame("020310" "1388138913901391139213931394FFFF")
                                             : frame("020310" "42D442D542D642D742D842D942DA0000");
        b.w->pageParameters->cmdReadAllL[column]->click();
        QCOMPARE(b.w->RunningBatchName(), QStringLiteral("批量读取校正读数"));
        // The low and the high batch send the same request, eight registers from 0x0008. Only the
        // button decides which column the reply fills, and the operator has to change the
        // resistors in between.
        QCOMPARE(b.exchange(8, reply), QByteArray::fromHex("0203000800 08C5FD"));
        QVERIFY(b.settled());
        QVERIFY(!b.w->BatchRunning());
    }
    // 0x1388 is 5000 and 0x42D4 is 17108. The last registers, FFFF and 0000, are the two ends of
    // the range and must be taken as plain counts.
    const QStringList low{"5000", "5001", "5008", "5009", "5010", "5011", "5012", "65535"};
    const QStringList high{"17108", "17109", "17110", "17111", "17112", "17113", "17114", "0"};
    for (int k = 0; k < 8; ++k) {
        QCOMPARE(b.w->pageParameters->txtValueR[k]->text(), low[k]);
        QCOMPARE(b.w->pageParameters->txtValueR[k + 8]->text(), high[k]);
    }
}

void tst_calibrationwindow::readRefused_data()
{
    QTest::addColumn<QString>("box"); // objectName of the Modbus entry changed
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("start register not a number") << "txtStartID" << "abc" << kNotCommand;
    QTest::newRow("count empty") << "txtDataLength" << "" << kNotCommand;
    QTest::newRow("station 0") << "txtStationID" << "0" << kBadAddress;
    QTest::newRow("station 251") << "txtStationID" << "251" << kBadAddress;
    // The range check works on the whole part, so 0.9 is refused just like 0.
    QTest::newRow("station 0.9 rounds down to 0") << "txtStationID" << "0.9" << kBadAddress;
    QTest::newRow("function 256") << "txtFunID" << "256"
                                  << QStringLiteral("功能码“256”超出范围（0-255），通道3的读数未读取");
    // The function text is rounded down, not toward zero. Cutting off the fraction would turn -0.5
    // into 0, which lies inside 0-255 and would be sent.
    QTest::newRow("function -0.5 rounds down to -1")
        << "txtFunID" << "-0.5" << QStringLiteral("功能码“-0.5”超出范围（0-255），通道3的读数未读取");
}

void tst_calibrationwindow::readRefused()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, message);
    Bench b;
    // The box is found by its object name. A name that matches nothing gives a null pointer here,
    // so the names in the rows must be those of the window.
    b.w->findChild<QLineEdit *>(box)->setText(text);
    // The value 777 stands for an earlier reading of channel 3. A refused read must neither
    // replace nor clear it.
    b.w->pageParameters->txtValueR[10]->setText(QStringLiteral("777"));
    b.w->pageParameters->cmdReadR[10]->click();
    QCOMPARE(b.sink.texts(), QStringList{message});
    QCOMPARE(b.sink.shown[0].title, QStringLiteral("系统提示"));
    // silent() listens for 300 ms, long enough to catch a request sent shortly after the message.
    QVERIFY(b.silent());
    QCOMPARE(b.w->pageParameters->txtValueR[10]->text(), QStringLiteral("777"));
    QCOMPARE(b.w->txtCommand->text(), QString());
}

void tst_calibrationwindow::singleComputation()
{
    // Computing needs only the boxes, so no port is linked.
    Bench b(false);
    b.w->pageParameters->txtValueR[0]->setText(QStringLiteral("10000"));
    b.w->pageParameters->txtValueR[8]->setText(QStringLiteral("22000"));
    b.w->pageParameters->txtValueR[1]->setText(QStringLiteral("10000"));
    b.w->pageParameters->txtValueR[9]->setText(QStringLiteral("22000"));
    // The results match a span from 100 to 220 ohm. 120 ohm over 12000 counts is 0.01 ohm per
    // count, stored times 10,000,000 as 100000; 100 - 10000 × 0.01 leaves an offset of 0.
    b.w->pageParameters->cmdCatalute[0]->click();
    QCOMPARE(b.w->pageParameters->txtAlarmValue[0]->text(), QStringLiteral("100000"));
    QCOMPARE(b.w->pageParameters->txtAlarmValue[8]->text(), QStringLiteral("0"));
    // Only the row's own two boxes change.
    b.w->pageParameters->txtAlarmValue[8]->setText(QStringLiteral("keep"));
    b.w->pageParameters->txtLow->setText(QStringLiteral("120"));
    // With 120 as the low value, 100 ohm over 12000 counts gives 83333.33. The offset is 120 -
    // 10000 × 0.00833333 = 36.6667 ohm, stored times 1000 as 36666.67.
    b.w->pageParameters->cmdCatalute[1]->click();
    QCOMPARE(b.w->pageParameters->txtAlarmValue[1]->text(), QStringLiteral("83333.3333333333"));
    QCOMPARE(b.w->pageParameters->txtAlarmValue[9]->text(), QStringLiteral("36666.6666666667"));
    QCOMPARE(b.w->pageParameters->txtAlarmValue[8]->text(), QStringLiteral("keep"));
    for (int k : {2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15})
        QCOMPARE(b.w->pageParameters->txtAlarmValue[k]->text(), QStringLiteral("0"));
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_calibrationwindow::singleComputationZeroSpan()
{
    Bench b(false);
    // The second pair falls from 6000 to 5000. Its difference is not zero, yet it is refused with
    // the same message as equal readings.
    for (const auto &[low, high] : {std::pair{"5000", "5000"}, std::pair{"6000", "5000"}}) {
        // The sink is emptied on each pass, or the second comparison would also see the message of
        // the first.
        b.sink.clear();
        b.w->pageParameters->txtValueR[4]->setText(QString::fromLatin1(low));
        b.w->pageParameters->txtValueR[12]->setText(QString::fromLatin1(high));
        b.w->pageParameters->txtAlarmValue[4]->setText(QStringLiteral("1"));
        b.w->pageParameters->txtAlarmValue[12]->setText(QStringLiteral("2"));
        b.w->pageParameters->cmdCatalute[4]->click();
        QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("除数不能为零")});
        // This message carries the window's own title, unlike the refusals of unreadable text.
        QCOMPARE(b.sink.shown[0].title, b.w->windowTitle());
        QCOMPARE(b.w->pageParameters->txtAlarmValue[4]->text(), QStringLiteral("1"));
        QCOMPARE(b.w->pageParameters->txtAlarmValue[12]->text(), QStringLiteral("2"));
    }
}

void tst_calibrationwindow::singleComputationRefusesText_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("rLow");
    QTest::addColumn<QString>("rHigh");
    QTest::addColumn<QString>("message");
    // Row 5 of the boxes is channel 6. The message quotes the text as it was typed, so an empty
    // box shows as empty quotes.
    QTest::newRow("low reading") << "100" << "5000?" << "17000" << "通道6的低阻读数“5000?”不是数字，参数未计算";
    QTest::newRow("high reading") << "100" << "5000" << "" << "通道6的高阻读数“”不是数字，参数未计算";
    QTest::newRow("txtLow") << "一百" << "5000" << "17000" << "低阻值“一百”不是数字，通道6的参数未计算";
}

void tst_calibrationwindow::singleComputationRefusesText()
{
    QFETCH(QString, low);
    QFETCH(QString, rLow);
    QFETCH(QString, rHigh);
    QFETCH(QString, message);
    Bench b(false);
    b.w->pageParameters->txtLow->setText(low);
    b.w->pageParameters->txtValueR[5]->setText(rLow);
    b.w->pageParameters->txtValueR[13]->setText(rHigh);
    b.w->pageParameters->cmdCatalute[5]->click();
    QCOMPARE(b.sink.texts(), QStringList{message});
    QCOMPARE(b.sink.shown[0].title, QStringLiteral("系统提示"));
    // Slope and offset stay as they were together. A refused computation must not leave one new
    // value beside an old one.
    QCOMPARE(b.w->pageParameters->txtAlarmValue[5]->text(), QStringLiteral("0"));
    QCOMPARE(b.w->pageParameters->txtAlarmValue[13]->text(), QStringLiteral("0"));
}

void tst_calibrationwindow::batchComputation()
{
    Bench b(false);
    b.w->pageParameters->txtLow->setText(QStringLiteral("120")); // the batch does not read it
    // The letters s and o are marks that no computation could produce, so a skipped channel is
    // easy to tell from a computed one.
    for (int k = 0; k < 8; ++k) {
        b.w->pageParameters->txtValueR[k]->setText(QStringLiteral("10000"));
        b.w->pageParameters->txtValueR[k + 8]->setText(QStringLiteral("22000"));
        b.w->pageParameters->txtAlarmValue[k]->setText(QStringLiteral("s"));
        b.w->pageParameters->txtAlarmValue[k + 8]->setText(QStringLiteral("o"));
    }
    b.w->pageParameters->txtValueR[9]->setText(QStringLiteral("10000")); // channel 2: equal readings, skipped silently
    b.w->pageParameters->txtValueR[2]->setText(QStringLiteral("abc"));   // channel 3: reported
    b.w->pageParameters->txtValueR[15]->setText(QStringLiteral("9000")); // channel 8: falling, skipped silently
    b.w->pageParameters->cmdCataluteALL->click();
    // Here the span is 100 to 221 ohm whatever txtLow says: 121 ohm over 12000 counts gives
    // 100833.33. The offset is 100 - 100.8333 = -0.8333 ohm, stored as -833.33.
    for (int k : {0, 3, 4, 5, 6}) {
        QCOMPARE(b.w->pageParameters->txtAlarmValue[k]->text(), QStringLiteral("100833.333333333"));
        QCOMPARE(b.w->pageParameters->txtAlarmValue[k + 8]->text(), QStringLiteral("-833.333333333314"));
    }
    // A channel is skipped whole, for whichever reason, and the channels after it are still
    // computed.
    for (int k : {1, 2, 7}) {
        QCOMPARE(b.w->pageParameters->txtAlarmValue[k]->text(), QStringLiteral("s"));
        QCOMPARE(b.w->pageParameters->txtAlarmValue[k + 8]->text(), QStringLiteral("o"));
    }
    // The batch gathers its refusals in one message at the end. Only the unreadable text is named;
    // the equal and the falling readings leave no trace in it.
    QCOMPARE(b.sink.texts(),
             QStringList{QStringLiteral("批量计算时以下通道未计算：\n通道3的低阻读数“abc”不是数字，参数未计算")});
}

void tst_calibrationwindow::singleWrite_data()
{
    QTest::addColumn<bool>("offset");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("request");
    // After station and function come 01 for a slope or 02 for an offset, the channel, and the
    // value with its lowest byte first.
    QTest::newRow("slope 100000 channel 1") << false << 0 << "100000" << "02 42 01 01 A0 86 01 00 5D BE";
    QTest::newRow("offset 1234 channel 1") << true << 0 << "1234" << "02 42 02 01 D2 04 00 00 E7 4D";
    // Halves round to the even neighbour: 119856.5 becomes 119856, which is 0x01D430. Rounding up
    // would give 31 instead of 30 as the first value byte.
    QTest::newRow("slope 119856.5 to even") << false << 5 << "119856.5" << hex(frame("0242010630D40100"));
    // 16777215 is 0xFFFFFF, the largest value that can be written. Row 8 of the offsets is box 7 +
    // 8 = 15.
    QTest::newRow("offset row 8 from txtAlarmValue(15)") << true << 7 << "16777215" << hex(frame("02420208FFFFFF00"));
}

void tst_calibrationwindow::singleWrite()
{
    QFETCH(bool, offset);
    QFETCH(int, index);
    QFETCH(QString, value);
    QFETCH(QString, request);
    Bench b;
    b.w->pageParameters->txtAlarmValue[index + (offset ? 8 : 0)]->setText(value);
    // A value of -1 could not be written, so reading the wrong box would end in a refusal instead
    // of a frame.
    b.w->pageParameters->txtAlarmValue[index + (offset ? 0 : 8)]->setText(QStringLiteral("-1")); // the other one is not read
    // The long interval keeps the timer from firing during the test, so its state can change only
    // through the write itself.
    b.w->Timer2->setInterval(60000);
    b.w->Timer2->setEnabled(true);
    // These bytes stand for an earlier reply. They must be gone as soon as the write is sent,
    // before its own reply comes.
    b.w->txtState->setPlainText(QStringLiteral(" 02 03"));
    (offset ? b.w->pageParameters->Command5[index] : b.w->pageParameters->CmdWriteAlarmValue[index])->click();
    QCOMPARE(hex(b.pty.receive(10)), request);
    QCOMPARE(b.w->txtCommand->text(), request + QLatin1Char(' '));
    // The log is the acquisition's: a write leaves it running.
    QVERIFY(b.w->Timer2->Enabled());
    QCOMPARE(b.w->txtState->toPlainText(), QString());
    QCOMPARE(ForeColor(b.w->pageAcquisition->txtValue[0]), QColor(Qt::red));
    // Out, not yet confirmed.
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->ImgYellow);
    QVERIFY(b.sink.shown.isEmpty());
    // The module's echo (station and bytes 1..6 of the frame) confirms it.
    QByteArray echo = QByteArray::fromHex(request.toLatin1()).left(7);
    // The echo leaves out the fourth value byte and gets a checksum of its own, so it has nine
    // bytes where the request had ten.
    modbus::AppendCrc(echo);
    b.pty.send(echo);
    QTRY_COMPARE_WITH_TIMEOUT(b.w->txtState->toPlainText(), modbus::ReplyText(echo), 5000);
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgConnected);
}

void tst_calibrationwindow::singleWriteRefused_data()
{
    QTest::addColumn<bool>("offset");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // A negative offset is an ordinary result of a computation, as in the batch above, but the
    // frame has no place for a sign. It is refused rather than sent as some other number.
    QTest::newRow("negative offset") << true << 2 << "2" << "-833.333333333314"
                                     << "通道3的偏移量“-833.333333333314”超出可写入范围（0-16777215），未写入";
    // 16777216 is one more than 24 bits can hold. Cut to three bytes it would go out as 0.
    QTest::newRow("slope over 24 bits") << false << 0 << "2" << "16777216"
                                        << "通道1的斜率“16777216”超出可写入范围（0-16777215），未写入";
    QTest::newRow("slope not a number") << false << 6 << "2" << "1e5x" << "通道7的斜率“1e5x”不是数字，未写入";
    // The station rule of every request: the whole part, 1..250.
    QTest::newRow("station not a number") << true << 1 << "" << "1" << acquisition::kMsgStation;
    QTest::newRow("station 0") << false << 1 << "0" << "1" << acquisition::kMsgStation;
    QTest::newRow("station 251") << false << 1 << "251" << "1" << acquisition::kMsgStation;
    // The low byte of 256 is 0, so the number has to be checked before it is narrowed to the
    // station byte.
    QTest::newRow("station 256") << false << 1 << "256" << "1" << acquisition::kMsgStation;
}

void tst_calibrationwindow::singleWriteRefused()
{
    QFETCH(bool, offset);
    QFETCH(int, index);
    QFETCH(QString, station);
    QFETCH(QString, value);
    QFETCH(QString, message);
    Bench b;
    b.w->pageAcquisition->txtStationID->setText(station);
    b.w->pageParameters->txtAlarmValue[index + (offset ? 8 : 0)]->setText(value);
    b.w->Timer2->setInterval(60000);
    b.w->Timer2->setEnabled(true);
    // The command line gets a mark, because an empty one could not show whether the refused write
    // had cleared it.
    b.w->txtCommand->setText(QStringLiteral("earlier"));
    (offset ? b.w->pageParameters->Command5[index] : b.w->pageParameters->CmdWriteAlarmValue[index])->click();
    QCOMPARE(b.sink.texts(), QStringList{message});
    QCOMPARE(b.sink.shown[0].title, QStringLiteral("系统提示"));
    QVERIFY(b.silent());
    // Refused before any step: nothing about the link changed.
    QCOMPARE(b.w->txtCommand->text(), QStringLiteral("earlier"));
    // The running log timer must survive a refusal just as it survives a write that is sent.
    QVERIFY(b.w->Timer2->Enabled());
}

void tst_calibrationwindow::writeOnClosedPort()
{
    Bench b(false);
    QVERIFY(!b.w->MSComm1->PortOpen());
    b.w->pageParameters->txtAlarmValue[0]->setText(QStringLiteral("100000"));
    b.w->pageParameters->CmdWriteAlarmValue[0]->click();
    // The frame is built and shown even though it cannot leave. The failure then appears in the
    // status line and on the lamp, with no message box.
    QTRY_COMPARE_WITH_TIMEOUT(b.w->txtCommand->text(), QStringLiteral("02 42 01 01 A0 86 01 00 5D BE "), 5000);
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgNotConnected);
    QCOMPARE(b.w->txtState->toPlainText(), QStringLiteral("通道1的斜率写入失败：串口未打开，未发送"));
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_calibrationwindow::failedWriteSaysWhy_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: none
    QTest::addColumn<QString>("said");
    // No answer is sent here, so the text appears only once the window has given up waiting. That
    // has to happen within the five seconds allowed below.
    QTest::newRow("no reply") << QByteArray() << "通道2的偏移量写入失败：无应答";
    // An exception answer repeats the function with its top bit set, 0x42 becoming 0xC2, and then
    // gives the code 02.
    QTest::newRow("exception") << frame("02C202") << "通道2的偏移量写入失败：异常应答：非法数据地址";
    // The test writes 333, which is 0x014D, and this echo says 0x014E. Station, selector and
    // channel all match, so only a comparison of the value can find the difference.
    QTest::newRow("echo of another value") << frame("024202024E0100")
                                           << "通道2的偏移量写入失败：写入应答与发送的命令不符";
}

// A write without its echo says why in the status line, under the bytes
// that came; the lamp does not turn green.
void tst_calibrationwindow::failedWriteSaysWhy()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, said);
    Bench b;
    // Box 9 is the offset of channel 2, which is row 1 of the offset buttons.
    b.w->pageParameters->txtAlarmValue[9]->setText(QStringLiteral("333"));
    b.w->pageParameters->Command5[1]->click();
    QCOMPARE(b.pty.receive(10), writeFrame(2, 2, 333));
    if (!reply.isEmpty())
        b.pty.send(reply);
    // The reason stands after the bytes that were received, so only the end of the text is
    // compared here.
    QTRY_VERIFY_WITH_TIMEOUT(b.w->txtState->toPlainText().endsWith(said), 5000);
    // Five bytes are the whole exception reply and the start of the longer echo, so one check
    // serves both rows.
    if (!reply.isEmpty())
        QVERIFY(b.w->txtState->toPlainText().startsWith(modbus::ReplyText(reply.left(5))));
    QVERIFY(b.w->panelLamps->FrontLamp() != b.w->panelLamps->imgConnected);
    QVERIFY(b.sink.shown.isEmpty());
}

// A write clicked while another request is out goes later, with the value
// its box held at the click.
void tst_calibrationwindow::queuedWriteSendsTheValueOfItsClick()
{
    Bench b;
    b.w->pageParameters->txtAlarmValue[0]->setText(QStringLiteral("100000"));
    b.w->pageParameters->txtAlarmValue[1]->setText(QStringLiteral("200000"));
    b.w->pageParameters->CmdWriteAlarmValue[0]->click();
    // The first write is taken but not yet answered, which keeps the line busy while the second
    // one is clicked.
    const QByteArray first = b.pty.receive(10);
    QCOMPARE(first, writeFrame(1, 1, 100000));
    b.w->pageParameters->CmdWriteAlarmValue[1]->click();
    b.w->pageParameters->txtAlarmValue[1]->setText(QStringLiteral("999999")); // typed on before the line frees
    // Nothing may go out during these 200 ms. A second frame before the first echo would mean that
    // the write did not wait its turn.
    QVERIFY(b.pty.receive(1, 200).isEmpty());
    // The first seven bytes with a new checksum are the echo that frees the line. The waiting
    // write must then carry 200000, although its box says 999999 by now.
    b.pty.send(frame(first.left(7).toHex().constData()));
    QCOMPARE(b.pty.receive(10), writeFrame(1, 2, 200000));
}

void tst_calibrationwindow::batchWrite_data()
{
    QTest::addColumn<bool>("offset");
    QTest::newRow("slopes, Timer4") << false;
    QTest::newRow("offsets, Timer5") << true;
}

void tst_calibrationwindow::batchWrite()
{
    QFETCH(bool, offset);
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    VbTimer *timer = offset ? b.w->Timer5 : b.w->Timer4;
    // Each value is a thousand times its channel, so a frame that pairs a channel with another
    // one's value is noticed at once.
    for (int k = 0; k < 8; ++k)
        b.w->pageParameters->txtAlarmValue[k + (offset ? 8 : 0)]->setText(QString::number(1000 * (k + 1)));
    b.w->pageParameters->txtset->setPlainText(QStringLiteral("1,100000,50000"));
    b.w->pageParameters->ParameterList = QStringLiteral("1,100000,50000");
    // The counter starts at 5 to show that the batch begins with channel 1 whatever the box says.
    b.w->pageParameters->txtChannel->setText(QStringLiteral("5"));
    (offset ? b.w->pageParameters->CmdWriteAlld : b.w->pageParameters->CmdWriteAll)->click();
    // Both the parameter list and its box are emptied at the click, before the first tick of the
    // timer.
    QCOMPARE(b.w->pageParameters->txtset->toPlainText(), QString());
    QCOMPARE(b.w->pageParameters->ParameterList, QString());
    QVERIFY(timer->Enabled());
    QCOMPARE(timer->Interval(), 400);

    // Nine steps 400 ms apart need about four seconds, so the wait leaves ample room for a slow
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(!timer->Enabled(), 20000);
    // Eight channels give nine frames because channel 1 is written twice at the start, as the list
    // of channels below shows.
    QCOMPARE(b.frames.size(), 9);
    QList<int> channels;
    for (const QByteArray &one : b.frames) {
        // Byte 3 of the frame is the channel, after station, function and selector.
        const int channel = std::uint8_t(one[3]);
        channels << channel;
        QCOMPARE(one, writeFrame(offset ? 2 : 1, channel, 1000 * channel));
    }
    QCOMPARE(channels, (QList<int>{1, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (int ch = 1; ch <= 8; ++ch)
        QCOMPARE(offset ? b.module.module().offset(ch) : b.module.module().slope(ch), std::uint32_t(1000 * ch));
    QCOMPARE(b.w->pageParameters->txtChannel->text(), QStringLiteral("8"));
    QVERIFY(!timer->isTicking());
    // The window is given a little more time after the timer has stopped, so a late extra frame
    // would still be counted.
    QTest::qWait(300);
    QCOMPARE(b.frames.size(), 9);
    // Every write was confirmed by its echo: nothing to report, green lamp.
    QVERIFY2(b.sink.shown.isEmpty(), qPrintable(b.sink.texts().join(QLatin1Char('|'))));
    QCOMPARE(b.w->panelLamps->FrontLamp(), b.w->panelLamps->imgConnected);
}

void tst_calibrationwindow::batchWriteSkipsRefusedChannels()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    for (int k = 0; k < 8; ++k)
        b.w->pageParameters->txtAlarmValue[k + 8]->setText(QStringLiteral("50000"));
    // One value is a number out of range and the other is no number at all. Neither may stop the
    // channels that follow.
    b.w->pageParameters->txtAlarmValue[8]->setText(QStringLiteral("-833.333333333314"));
    b.w->pageParameters->txtAlarmValue[13]->setText(QStringLiteral("五"));
    b.w->pageParameters->CmdWriteAlld->click();
    // Channels 1 (twice) and 6 are skipped: six frames, and no box while the batch runs.
    QTRY_COMPARE_WITH_TIMEOUT(b.frames.size(), 6, 20000);
    QList<int> channels;
    for (const QByteArray &one : b.frames)
        channels << std::uint8_t(one[3]);
    QCOMPARE(channels, (QList<int>{2, 3, 4, 5, 7, 8}));
    // The frame of channel 8 has already arrived, but the timer has not yet ended the batch. A
    // message box at this point would stand in the way of a running batch.
    QVERIFY(b.sink.shown.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->Timer5->Enabled(), 10000);
    // Channel 1 came up twice and was skipped both times, yet it is named once. Each line keeps
    // the reason a single write would have given.
    QCOMPARE(b.sink.texts(),
             QStringList{QStringLiteral("批量写入偏移量结束，以下通道未写入：\n"
                                        "通道1的偏移量“-833.333333333314”超出可写入范围（0-16777215），未写入\n"
                                        "通道6的偏移量“五”不是数字，未写入")});
    QCOMPARE(b.w->pageParameters->txtChannel->text(), QStringLiteral("8"));
    // The next batch starts with a clean list.
    b.sink.clear();
    // The frames are cleared as well, so the count of nine belongs to the second batch alone. It
    // also shows that the two channels refused before are now written.
    b.frames.clear();
    b.w->pageParameters->txtAlarmValue[8]->setText(QStringLiteral("1"));
    b.w->pageParameters->txtAlarmValue[13]->setText(QStringLiteral("1"));
    b.w->pageParameters->CmdWriteAlld->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.frames.size(), 9, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->Timer5->Enabled(), 10000);
    QVERIFY(b.sink.shown.isEmpty());
}

void tst_calibrationwindow::batchWriteRefusesABadStation()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    b.w->pageAcquisition->txtStationID->setText(QStringLiteral("251"));
    b.w->pageParameters->txtset->setPlainText(QStringLiteral("kept"));
    b.w->pageParameters->CmdWriteAll->click();
    // The station is checked once for the whole batch. There is one message, not one for each
    // channel.
    QCOMPARE(b.sink.texts(), QStringList{acquisition::kMsgStation});
    QVERIFY(!b.w->BatchRunning());
    QVERIFY(!b.w->Timer4->isTicking());
    // The list is emptied only when a batch really starts, so a refusal keeps what the user had
    // there.
    QCOMPARE(b.w->pageParameters->txtset->toPlainText(), QStringLiteral("kept"));
    // 500 ms is longer than one 400 ms step, so a timer left running would have sent its first
    // frame by now.
    QTest::qWait(500);
    QVERIFY(b.frames.isEmpty());
}

// The batch counts its own channels: a counter typed over while it runs
// changes what is shown, never what is written.
void tst_calibrationwindow::batchIgnoresATypedCounter()
{
    // With the port closed each write fails, and the batch still goes through all eight channels.
    Bench b(false);
    b.w->pageParameters->CmdWriteAll->click();
    QVERIFY(b.w->Timer4->Enabled());
    b.w->pageParameters->txtChannel->setText(QStringLiteral("-3"));
    // The failed writes are gathered in one line at the end, with channel 1 named once although it
    // is written twice. The counter then shows 8, so the batch has overwritten the -3 typed into
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!b.w->Timer4->Enabled(), 10000);
    // Every write went nowhere (port closed): each channel is named as unconfirmed.
    QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("批量写入斜率结束，以下通道未写入：\n"
                                                        "通道1、通道2、通道3、通道4、通道5、通道6、通道7、通道8"
                                                        "的斜率写入没有得到模块的确认应答")});
    QCOMPARE(b.w->pageParameters->txtChannel->text(), QStringLiteral("8"));
}

// Another port while the batch runs: it ends at once, named, with the
// channels it did not get to; nothing more goes out.
void tst_calibrationwindow::portChangeEndsTheBatch()
{
    OnSim b;
    QVERIFY2(b.start(), qPrintable(b.module.errorString()));
    PtyPair silent;
    QVERIFY(silent.ok());
    // The second port is linked before it is chosen, so the window can open it at once.
    b.dir.linkPort(13, silent.slavePath());
    // The module takes the frame but does not answer. The first write is therefore still
    // unconfirmed when the port changes.
    b.module.module().setFault({sim::FaultKind::NoReply, 0});
    b.w->pageParameters->CmdWriteAlld->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.frames.size(), 1, 5000);
    // The list counts from zero, so entry 12 is COM13. The checks that follow do not wait: the
    // batch has to be over by the time this call returns.
    b.w->panelPort->Combo1->setListIndex(12); // COM13, where nobody answers
    QVERIFY(b.w->MSComm1->PortOpen());
    QVERIFY(!b.w->BatchRunning());
    QVERIFY(!b.w->Timer5->Enabled());
    // Channel 1 is named because its frame went out and no echo came back before the change.
    QCOMPARE(b.sink.texts(), QStringList{QStringLiteral("串口已更换，批量写入偏移量已停止；此前以下通道未写入：\n"
                                                        "通道1的偏移量写入没有得到模块的确认应答")});
    // 1500 ms covers more than three steps of the batch, so a timer still running would show up on
    // the new port.
    QVERIFY(silent.receive(1, 1500).isEmpty());
    QCOMPARE(b.frames.size(), 1);
    // The count is taken again after the wait, because the write that was cut off must not raise a
    // second message later.
    QCOMPARE(b.sink.shown.size(), 1);
}

QTEST_MAIN(tst_calibrationwindow)
#include "tst_calibrationwindow.moc"

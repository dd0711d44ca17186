// The calibration controller against a scripted bus with the simulated
// module's protocol behind it: which frames go out in which order, where each
// outcome is filed, what a batch names when it ends, and how it is refused or
// stopped. The batches run with a pacing of 1 ms.

#include <QPointer>
#include <QtTest>
#include <functional>

#include "calibration/CalibrationController.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "messages/CalibrationCountRead.h"
#include "messages/CoefficientWrite.h"
#include "sim/Module.h"
#include "support/SimulatedBus.h"

using calibration::BoxText;
using calibration::CalibrationController;
using calibration::ValuePlan;

namespace {

// Upper limit for waits on the event loop. A wait returns as soon as its condition holds, so the
// full time is spent only when a test fails.
constexpr int kWaitMs = 5000;

QString hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// Takes the bytes by value, so the caller's array stays without the checksum.
QByteArray withCrc(QByteArray bytes)
{
    modbus::AppendCrc(bytes);
    return bytes;
}

// The bus with the simulated module answering; `silent` decides per frame
// that nothing comes back, `replace` may put other bytes in the reply's place.
struct Rig {
    // The bus and the gate are declared before the controller because members are constructed in
    // declaration order and the controller is handed both.
    testsupport::SimulatedBus bus;
    control::BatchGate gate;
    // This and the next two are references into the bus above, so assigning r.silent or r.replace
    // in a test changes what the bus does from then on.
    sim::Module &module = bus.module;
    std::function<bool(const QByteArray &)> &silent = bus.silent;
    std::function<std::optional<QByteArray>(const QByteArray &)> &replace = bus.replace;
    // The last argument is the pacing in milliseconds; writeBatch checks that it arrives as the
    // timer's interval.
    CalibrationController c{bus, gate, 1};

    // One entry per countsRead signal, not per box: a column read adds a single entry holding
    // eight boxes.
    QList<QList<BoxText>> counts;
    QList<std::tuple<int, int, QString>> notRead; // first box, count, why
    QList<std::tuple<int, int, quint32>> confirmed;
    QList<std::tuple<int, int, quint32, QString>> failed;
    // Every value the batch counter reports, in order, so a test can check the whole sequence and
    // not just where it stopped.
    QList<int> counter;
    // Batch name and closing message. An empty message means the batch had nothing to report.
    QList<std::pair<QString, QString>> ended;

    Rig()
    {
        // Different inputs give each channel its own count, so a value filed under the wrong
        // channel shows up as a wrong number.
        for (int ch = 1; ch <= 8; ++ch)
            module.setInputStage(ch, 50.0, 0.01 + 0.001 * ch); // eight different counts
        QObject::connect(&c, &CalibrationController::countsRead, [this](const QList<BoxText> &b) { counts << b; });
        QObject::connect(&c, &CalibrationController::countsNotRead,
                         [this](int first, int n, const QString &why) { notRead << std::tuple{first, n, why}; });
        QObject::connect(&c, &CalibrationController::writeConfirmed,
                         [this](int sel, int ch, quint32 v) { confirmed << std::tuple{sel, ch, v}; });
        QObject::connect(&c, &CalibrationController::writeFailed, [this](int sel, int ch, quint32 v, const QString &why) {
            failed << std::tuple{sel, ch, v, why};
        });
        QObject::connect(&c, &CalibrationController::batchCounter, [this](int n) { counter << n; });
        QObject::connect(&c, &CalibrationController::batchEnded,
                         [this](const QString &name, const QString &message) { ended << std::pair{name, message}; });
    }
    // Runs the event loop until a batch has ended. It returns at once if an earlier end is still
    // recorded, so a test that runs a second batch must clear the list first.
    bool waitEnded() { return QTest::qWaitFor([this] { return !ended.isEmpty(); }, kWaitMs); }
    // Takes byte 3 of every sent frame as the channel. That holds for coefficient writes; in a
    // read request the same byte is part of the register address, so use this only where nothing
    // but writes went out.
    QList<int> writtenChannels() const
    {
        QList<int> channels;
        for (const QByteArray &f : bus.frames)
            channels << std::uint8_t(f[3]);
        return channels;
    }
};

// Plans eight values the way a click on the batch button would need them, before the batch starts.
// A list with fewer than eight texts gives empty ones for the rest instead of reading past its
// end.
std::array<ValuePlan, 8> valuesOf(std::uint8_t selector, const QStringList &texts)
{
    std::array<ValuePlan, 8> values;
    for (int k = 0; k < 8; ++k)
        values[std::size_t(k)] = calibration::PlanValue(selector, k, texts.value(k));
    return values;
}

// Gives 1000 to 8000, so the value identifies the channel and a mix-up between channels cannot go
// unnoticed.
QStringList thousands()
{
    QStringList texts;
    for (int ch = 1; ch <= 8; ++ch)
        texts << QString::number(1000 * ch);
    return texts;
}

// A coefficient write has ten bytes and a read request eight. Read requests therefore give 0,
// which matches no channel, and a filter built on this leaves them alone.
int channelOfWrite(const QByteArray &frame) { return frame.size() == 10 ? std::uint8_t(frame[3]) : 0; }

} // namespace

// Each test builds its own Rig, starts something on the controller and lets the event loop run
// until the recorded signals show an outcome. A start returns an empty text when accepted and the
// refusal otherwise; results arrive later by signal. The checks then compare the sent frames, the
// recorded signals, the module's contents and whether the gate is free again.
class tst_calibrationcontroller : public QObject {
    Q_OBJECT
private slots:
    void singleCountRead_data();
    void singleCountRead();
    void columnRead_data();
    void columnRead();
    void columnUnansweredNamesEveryChannel();
    void eachCountGoesToItsOwnBox();
    void singleWriteOutcome_data();
    void singleWriteOutcome();
    void writeBatch_data();
    void writeBatch();
    void writeBatchNamesWhatItCouldNotWrite();
    void writeBatchSendsTheValuesOfItsClick();
    void oneBatchAtATime();
    void cancelEndsTheBatchNamingIt();
    void cancelledOnTheBusEndsTheBatch();
};

void tst_calibrationcontroller::singleCountRead_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("function");
    QTest::addColumn<QString>("frame");
    QTest::newRow("channel 1 low") << 0 << 3 << "02 03 00 08 00 01 05 FB";
    QTest::newRow("channel 1 high, same frame") << 8 << 3 << "02 03 00 08 00 01 05 FB";
    QTest::newRow("channel 8 low") << 7 << 3 << hex(withCrc(QByteArray::fromHex("0203000F0001")));
    // The request is sent with the function it was given, but the count decoder accepts function 3
    // replies only, so the outcome is filed as not read.
    QTest::newRow("function 4 goes out, no count comes back") << 0 << 4 << hex(withCrc(QByteArray::fromHex("020400080001")));
}

void tst_calibrationcontroller::singleCountRead()
{
    QFETCH(int, index);
    QFETCH(int, function);
    QFETCH(QString, frame);
    Rig r;
    r.c.readCount(2, std::uint8_t(function), index);
    QVERIFY(r.bus.frames.isEmpty()); // nothing happens inside the call
    // Waits for either outcome, so a read that fails unexpectedly is reported by the checks below
    // and not as a timeout.
    QTRY_COMPARE_WITH_TIMEOUT(r.counts.size() + r.notRead.size(), 1, kWaitMs);
    QCOMPARE(r.bus.frames.size(), 1);
    QCOMPARE(hex(r.bus.frames[0]), frame);
    if (function == 3) {
        QCOMPARE(r.counts[0].size(), 1);
        QCOMPARE(r.counts[0][0].index, index);
        // Boxes 0 and 8 both belong to channel 1, hence the remainder by 8 plus one.
        QCOMPARE(r.counts[0][0].text, QString::number(r.module.rawCount(index % 8 + 1)));
    } else {
        QCOMPARE(std::get<0>(r.notRead[0]), index);
        QCOMPARE(std::get<1>(r.notRead[0]), 1);
        QVERIFY(!std::get<2>(r.notRead[0]).isEmpty());
    }
    // A single read is not a batch: it reports no end and never holds the gate.
    QVERIFY(r.ended.isEmpty());
    QVERIFY(!r.gate.busy());
}

void tst_calibrationcontroller::columnRead_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("low") << 0;
    QTest::newRow("high") << 1;
}

void tst_calibrationcontroller::columnRead()
{
    QFETCH(int, column);
    Rig r;
    // An empty return value means the batch was started. It says nothing yet about the readings.
    QCOMPARE(r.c.readColumn(2, 3, column), QString());
    QCOMPARE(r.gate.running(), QStringLiteral("批量读取校正读数"));
    QCOMPARE(r.c.runningBatch(), QStringLiteral("批量读取校正读数"));
    QVERIFY(r.waitEnded());
    // One request for eight registers serves the whole column, so the readings come from one reply
    // and not from eight.
    QCOMPARE(r.bus.frames, QList<QByteArray>{QByteArray::fromHex("020300080008C5FD")});
    QCOMPARE(r.counts.size(), 1);
    QCOMPARE(r.counts[0].size(), 8);
    for (int k = 0; k < 8; ++k) {
        QCOMPARE(r.counts[0][k].index, 8 * column + k); // register 8 into the column's first box
        QCOMPARE(r.counts[0][k].text, QString::number(r.module.rawCount(k + 1)));
    }
    QCOMPARE(r.ended, (QList<std::pair<QString, QString>>{{QStringLiteral("批量读取校正读数"), QString()}}));
    QVERIFY(!r.gate.busy());
}

void tst_calibrationcontroller::columnUnansweredNamesEveryChannel()
{
    Rig r;
    r.silent = [](const QByteArray &) { return true; };
    QCOMPARE(r.c.readColumn(2, 3, 1), QString());
    QVERIFY(r.waitEnded());
    QVERIFY(r.counts.isEmpty());
    // The failure is reported once as a range: first box 8, eight boxes. The closing message below
    // is what spells the range out as channels 1 to 8.
    QCOMPARE(r.notRead, (QList<std::tuple<int, int, QString>>{{8, 8, QStringLiteral("无应答")}}));
    QCOMPARE(r.ended[0].second, QStringLiteral("批量读取校正读数结束，以下通道没有收到有效应答，红色的读数不是本次读到的："
                                               "通道1、通道2、通道3、通道4、通道5、通道6、通道7、通道8"));
    QVERIFY(!r.gate.busy());
}

// Reads queued one after another, the first one unanswered: each outcome is
// filed under its own request's box, whatever was asked after it.
void tst_calibrationcontroller::eachCountGoesToItsOwnBox()
{
    Rig r;
    const QByteArray channel3 = message::count_read::Frame(2, calibration::SingleReadPlan(2));
    // Matches the single-register request only. The column read further down also covers channel
    // 3, but its frame differs, so it is answered.
    r.silent = [&](const QByteArray &frame) { return frame == channel3; };
    r.c.readCount(2, 3, 2);
    r.c.readCount(2, 3, 12); // channel 5, high column
    // The column read is queued behind the two single reads, so its end, awaited below, comes
    // after both of their outcomes.
    r.c.readColumn(2, 3, 0);
    QVERIFY(r.waitEnded());
    QCOMPARE(r.notRead, (QList<std::tuple<int, int, QString>>{{2, 1, QStringLiteral("无应答")}}));
    QCOMPARE(r.counts.size(), 2);
    QCOMPARE(r.counts[0].size(), 1);
    QCOMPARE(r.counts[0][0].index, 12);
    QCOMPARE(r.counts[0][0].text, QString::number(r.module.rawCount(5)));
    QCOMPARE(r.counts[1].size(), 8);
    // The column's reply starts at box 0 and also fills box 2, whose single read went unanswered.
    // The earlier failure does not stick to the box.
    QCOMPARE(r.counts[1][0].index, 0);
    QCOMPARE(r.counts[1][2].text, QString::number(r.module.rawCount(3)));
    QCOMPARE(r.ended[0].second, QString());
}

// The rows cover a matching echo and the ways a write stays unconfirmed: silence, an exception, a
// bad checksum, and a valid reply that names a different value.
void tst_calibrationcontroller::singleWriteOutcome_data()
{
    QTest::addColumn<QString>("answer"); // echo, none, exception, crc, other echo
    QTest::addColumn<QString>("why");    // empty: confirmed
    QTest::newRow("echo") << "echo" << "";
    QTest::newRow("no reply") << "none" << "无应答";
    QTest::newRow("exception") << "exception" << "异常应答：非法数据地址";
    QTest::newRow("damaged") << "crc" << "应答校验码错误";
    QTest::newRow("echo of another value") << "other" << "写入应答与发送的命令不符";
}

void tst_calibrationcontroller::singleWriteOutcome()
{
    QFETCH(QString, answer);
    QFETCH(QString, why);
    Rig r;
    // The answer is captured by value, since the bus calls this later from the event loop.
    // Returning nothing leaves the module's own reply in place.
    r.replace = [answer](const QByteArray &frame) -> std::optional<QByteArray> {
        // 0xC2 is the write function 0x42 with the top bit set, and the code 02 is the Modbus
        // exception for an illegal data address.
        if (answer == QLatin1String("exception"))
            return withCrc(QByteArray::fromHex("02C202"));
        if (answer == QLatin1String("crc")) {
            // The echo repeats the first seven bytes of the command and adds a checksum, nine
            // bytes in all. Index 8 is therefore the checksum's last byte, and flipping it leaves
            // the content intact.
            QByteArray echo = withCrc(frame.left(7));
            echo[8] = char(echo[8] ^ 0xFF);
            return echo;
        }
        if (answer == QLatin1String("other")) {
            QByteArray echo = frame.left(7);
            // Raises the low value byte from D2 to D3 and then computes a fresh checksum, so only
            // a comparison with the sent command can reveal the difference.
            echo[4] = char(echo[4] + 1);
            return withCrc(echo);
        }
        return std::nullopt;
    };
    r.silent = [answer](const QByteArray &) { return answer == QLatin1String("none"); };
    r.c.write(2, calibration::kSelectOffset, 3, 1234);
    QTRY_COMPARE_WITH_TIMEOUT(r.confirmed.size() + r.failed.size(), 1, kWaitMs);
    // The command is the same in every row and goes out once: a failed write is not repeated.
    QCOMPARE(r.bus.frames, QList<QByteArray>{withCrc(QByteArray::fromHex("02420203D2040000"))});
    if (why.isEmpty()) {
        QCOMPARE(r.confirmed[0], (std::tuple<int, int, quint32>{2, 3, 1234}));
        // A confirmation has to mean that the module really holds the value, so its memory is
        // checked as well as the signal.
        QCOMPARE(r.module.offset(3), 1234u);
    } else {
        // The failure carries selector, channel and value along with the reason, enough to tell
        // which write it was without remembering the last request.
        QCOMPARE(r.failed[0], (std::tuple<int, int, quint32, QString>{2, 3, 1234, why}));
    }
    QVERIFY(r.ended.isEmpty());
}

void tst_calibrationcontroller::writeBatch_data()
{
    QTest::addColumn<int>("selector");
    QTest::newRow("slopes") << int(calibration::kSelectSlope);
    QTest::newRow("offsets") << int(calibration::kSelectOffset);
}

void tst_calibrationcontroller::writeBatch()
{
    QFETCH(int, selector);
    const auto sel = std::uint8_t(selector);
    Rig r;
    QCOMPARE(r.c.startWriteBatch(2, sel, valuesOf(sel, thousands())), QString());
    const QString name = sel == calibration::kSelectSlope ? QStringLiteral("批量写入斜率") : QStringLiteral("批量写入偏移量");
    QCOMPARE(r.gate.running(), name);
    VbTimer *pace = r.c.paceTimer(sel);
    // Slopes and offsets have separate pace timers, and starting one batch must leave the other's
    // timer idle.
    VbTimer *other = r.c.paceTimer(sel == calibration::kSelectSlope ? calibration::kSelectOffset : calibration::kSelectSlope);
    QVERIFY(pace->Enabled());
    QCOMPARE(pace->Interval(), 1);
    QVERIFY(!other->isTicking());
    QVERIFY(r.waitEnded());
    QVERIFY(!pace->Enabled());
    QVERIFY(!pace->isTicking());
    // Nine frames: channel 1 at the click and again at the first step, then 2..8.
    QCOMPARE(r.writtenChannels(), (QList<int>{1, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The expected value is derived from the channel byte of the frame itself, so a right channel
    // with a neighbour's value fails here.
    for (const QByteArray &f : r.bus.frames)
        QCOMPARE(f, message::coefficient_write::Frame(2, sel, std::uint8_t(f[3]), 1000u * std::uint8_t(f[3])));
    for (int ch = 1; ch <= 8; ++ch)
        QCOMPARE(sel == calibration::kSelectSlope ? r.module.slope(ch) : r.module.offset(ch), 1000u * ch);
    // The counter runs one past the last channel to 9 and is then set back to 8, so a listener
    // sees a value that is no channel for a moment.
    QCOMPARE(r.counter, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 8}));
    QCOMPARE(r.ended, (QList<std::pair<QString, QString>>{{name, QString()}}));
    // Channel 1 is written twice, so there are nine confirmations for eight channels.
    QCOMPARE(r.confirmed.size(), 9);
    QVERIFY(!r.gate.busy());
    // Twenty times the pacing interval, long enough for a timer that was still running to send a
    // tenth frame.
    QTest::qWait(20);
    QCOMPARE(r.bus.frames.size(), 9);
}

void tst_calibrationcontroller::writeBatchNamesWhatItCouldNotWrite()
{
    Rig r;
    QStringList texts(8, QStringLiteral("50000"));
    // The first text is a number outside the writable range and the sixth is no number; both are
    // refused before anything is sent.
    texts[0] = QStringLiteral("-833.333333333314");
    texts[5] = QStringLiteral("五");
    // Channels 2 and 4 never answer; channel 3's echo comes damaged.
    r.silent = [](const QByteArray &f) { return channelOfWrite(f) == 4 || channelOfWrite(f) == 2; };
    r.replace = [](const QByteArray &f) -> std::optional<QByteArray> {
        if (channelOfWrite(f) != 3)
            return std::nullopt;
        QByteArray echo = withCrc(f.left(7));
        // Index 7 is the first checksum byte of the nine-byte echo, so this damages the checksum
        // and not the value.
        echo[7] = char(echo[7] ^ 1);
        return echo;
    };
    QCOMPARE(r.c.startWriteBatch(2, calibration::kSelectOffset, valuesOf(calibration::kSelectOffset, texts)), QString());
    QVERIFY(r.waitEnded());
    // Channels 1 and 6 are skipped entirely. Channel 1 is missing both at the click and at the
    // first step, so six frames remain out of the usual nine.
    QCOMPARE(r.writtenChannels(), (QList<int>{2, 3, 4, 5, 7, 8}));
    // Refused values come first, one line each with its reason. Channels that were sent but not
    // confirmed share the last line.
    QCOMPARE(r.ended[0].second, QStringLiteral("批量写入偏移量结束，以下通道未写入：\n"
                                               "通道1的偏移量“-833.333333333314”超出可写入范围（0-16777215），未写入\n"
                                               "通道6的偏移量“五”不是数字，未写入\n"
                                               "通道2、通道3、通道4的偏移量写入没有得到模块的确认应答"));
    QCOMPARE(r.failed.size(), 3);
    // Failures arrive in sending order, channels 2, 3 and 4, so the second entry is the damaged
    // echo.
    QCOMPARE(std::get<3>(r.failed[1]), QStringLiteral("应答校验码错误"));
}

// The batch keeps what the boxes held at the click; a channel that failed
// at the click and was confirmed at the first step counts as written.
void tst_calibrationcontroller::writeBatchSendsTheValuesOfItsClick()
{
    Rig r;
    int ones = 0;
    // The count advances only for channel 1, because the left side is tested first. Its first
    // write stays unanswered and its second gets through.
    r.silent = [&ones](const QByteArray &f) { return channelOfWrite(f) == 1 && ++ones == 1; };
    auto values = valuesOf(calibration::kSelectSlope, thousands());
    QCOMPARE(r.c.startWriteBatch(2, calibration::kSelectSlope, values), QString());
    // Changes the caller's array after the start. The module must still receive 5000, which shows
    // that the batch works from its own copy.
    values[4] = calibration::PlanValue(calibration::kSelectSlope, 4, QStringLiteral("999999"));
    QVERIFY(r.waitEnded());
    QCOMPARE(r.module.slope(5), 5000u);
    QCOMPARE(r.ended[0].second, QString());
    // The lost first write is still reported as a failure by signal; it is the closing message
    // that leaves it out, because the later write was confirmed.
    QCOMPARE(r.failed.size(), 1);
}

void tst_calibrationcontroller::oneBatchAtATime()
{
    Rig r;
    // A second controller on the same bus and gate. The gate is what they share, so a batch in one
    // blocks a batch in the other.
    CalibrationController other(r.bus, r.gate, 1);
    QCOMPARE(r.c.startWriteBatch(2, calibration::kSelectSlope, valuesOf(calibration::kSelectSlope, thousands())),
             QString());
    const QString refusal = QStringLiteral("批量写入斜率正在进行，%1未开始。请等批量写入斜率结束后再试。");
    QCOMPARE(other.readColumn(2, 3, 0), refusal.arg(QStringLiteral("批量读取校正读数")));
    // The same controller is refused too, even though the two kinds of write use separate timers.
    QCOMPARE(r.c.startWriteBatch(2, calibration::kSelectOffset, valuesOf(calibration::kSelectOffset, thousands())),
             refusal.arg(QStringLiteral("批量写入偏移量")));
    // The refused controller reports no batch of its own, although the shared gate is busy.
    QCOMPARE(other.runningBatch(), QString());
    // Single reads and writes are no batch: they queue and go.
    r.c.write(2, calibration::kSelectOffset, 8, 7);
    QVERIFY(r.waitEnded());
    // Nine frames of the batch and the one single write that was queued in between.
    QCOMPARE(r.bus.frames.size(), 10);
    QCOMPARE(r.module.offset(8), 7u);
    QCOMPARE(r.ended.size(), 1);
    QVERIFY(!r.gate.busy());
    // Once the first batch has ended, the controller refused earlier can start.
    QCOMPARE(other.readColumn(2, 3, 0), QString());
}

void tst_calibrationcontroller::cancelEndsTheBatchNamingIt()
{
    Rig r;
    // Stopped (a port change, say) while channel 3's write is out.
    bool stopped = false;
    // Cancels from inside the signal that announces the frame, while the write is still
    // unanswered. The flag keeps the cancel to a single call.
    connect(&r.bus, &bus::Bus::sent, &r.c, [&](const QByteArray &f) {
        if (channelOfWrite(f) == 3 && !stopped) {
            stopped = true;
            r.c.cancel(QStringLiteral("串口已更换"));
        }
    });
    QCOMPARE(r.c.startWriteBatch(2, calibration::kSelectSlope, valuesOf(calibration::kSelectSlope, thousands())),
             QString());
    QVERIFY(r.waitEnded());
    QCOMPARE(r.ended.size(), 1);
    QCOMPARE(r.ended[0].first, QStringLiteral("批量写入斜率"));
    // Only channel 3 is named, as its write was out without a reply. Channels 4 to 8 were never
    // sent and do not appear in the message.
    QCOMPARE(r.ended[0].second, QStringLiteral("串口已更换，批量写入斜率已停止；此前以下通道未写入：\n"
                                               "通道3的斜率写入没有得到模块的确认应答"));
    QVERIFY(!r.gate.busy());
    // Fifty pacing intervals pass to show that neither the timer nor a late reply sends another
    // frame or reports a second end.
    QTest::qWait(50);
    QCOMPARE(r.writtenChannels(), (QList<int>{1, 1, 2, 3}));
    QCOMPARE(r.ended.size(), 1);
    // Nothing runs now: a second cancel says nothing.
    r.c.cancel(QStringLiteral("串口已更换"));
    QCOMPARE(r.ended.size(), 1);
}

void tst_calibrationcontroller::cancelledOnTheBusEndsTheBatch()
{
    Rig r;
    QCOMPARE(r.c.readColumn(2, 3, 0), QString());
    // Comes before the event loop has run, so the queued request is dropped without a frame going
    // out, yet it still gets an outcome and the batch still ends.
    r.bus.cancelAll();
    QVERIFY(r.waitEnded());
    QCOMPARE(r.ended[0], (std::pair{QStringLiteral("批量读取校正读数"), QStringLiteral("已取消，批量读取校正读数已停止。")}));
    QCOMPARE(r.notRead, (QList<std::tuple<int, int, QString>>{{0, 8, QStringLiteral("已取消")}}));
    QVERIFY(r.bus.frames.isEmpty());

    // Without this the next wait would return at once on the end of the read batch.
    r.ended.clear();
    // Being accepted here also shows that the cancelled read batch released the gate.
    QCOMPARE(r.c.startWriteBatch(2, calibration::kSelectSlope, valuesOf(calibration::kSelectSlope, thousands())),
             QString());
    r.bus.cancelAll();
    QVERIFY(r.waitEnded());
    // Channel 1's write from the click is the one that was cancelled, so it alone is listed as
    // unconfirmed.
    QCOMPARE(r.ended[0].second, QStringLiteral("已取消，批量写入斜率已停止；此前以下通道未写入：\n"
                                               "通道1的斜率写入没有得到模块的确认应答"));
    // Gives the pace timer time to fire, so that a batch still stepping after the cancel would
    // show up as a frame.
    QTest::qWait(20);
    QVERIFY(r.bus.frames.isEmpty());
    QVERIFY(!r.gate.busy());
}

// Queued requests, timers and the waits above need an event loop, so this test runs with an
// application object.
QTEST_MAIN(tst_calibrationcontroller)
#include "tst_calibrationcontroller.moc"

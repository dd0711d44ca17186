// The read-back controller against a scripted bus with the simulated module's
// protocol behind it: the frames in order, each outcome filed under the
// channel its own request asked for, what the batch names when it ends, and
// how it is refused or stopped. The batch runs with a pacing of 1 ms.

#include <QPointer>
#include <QtTest>
#include <functional>

#include "calibration/CalibrationController.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "messages/CoefficientReadBack.h"
#include "parameters/ParameterController.h"
#include "sim/Module.h"
#include "support/SimulatedBus.h"

using parameters::Coefficients;
using parameters::ParameterController;

namespace {

// Upper limit in milliseconds for the waits on a condition. Such a wait returns as soon as its
// condition holds, so a passing run spends far less.
constexpr int kWaitMs = 5000;

// Takes its bytes by value because AppendCrc works in place: the caller's array stays as it was,
// and a table row can build its frame in one expression.
QByteArray withCrc(QByteArray bytes)
{
    modbus::AppendCrc(bytes);
    return bytes;
}

// A read request is 8 bytes with the channel in byte 5, so 02 42 00 00 04 01 BA F6 gives 1. Any
// other length gives 0, which is no channel, so a script that looks for one channel passes such a
// frame by.
int channelOfRead(const QByteArray &frame) { return frame.size() == 8 ? std::uint8_t(frame[5]) : 0; }

// One success signal, kept whole. The defaulted comparison covers all four members, so comparing
// two lists checks the channel's text and the finished line as well as the numbers.
struct ReadBack {
    int channel;
    QString channelText;
    Coefficients values;
    QString line;
    bool operator==(const ReadBack &) const = default;
};

// The order of the members matters: the bus and the gate stand before the controller because it is
// built from them, and they outlive it on destruction. The lambdas hold this Rig's address, so it
// has to stay where it was built.
struct Rig {
    testsupport::SimulatedBus bus;
    control::BatchGate gate;
    sim::Module &module = bus.module;
    // A reference into the bus, like its neighbours: a script set through the Rig is the one held
    // by the bus itself.
    std::function<bool(const QByteArray &)> &silent = bus.silent;
    std::function<std::optional<QByteArray>(const QByteArray &)> &replace = bus.replace;
    ParameterController c{bus, gate, 1};

    QList<int> reading;
    QList<ReadBack> read;
    QList<std::pair<int, QString>> failed;
    QList<int> counter;
    QStringList ended;

    Rig()
    {
        // Every channel gets its own numbers, for example 1003333 and 40033 for channel 3, so a
        // reply filed under the wrong channel cannot compare equal.
        for (int ch = 1; ch <= 8; ++ch) {
            module.setSlope(ch, 1000000 + 1111 * ch);
            module.setOffset(ch, 40000 + 11 * ch);
        }
        QObject::connect(&c, &ParameterController::reading, [this](int ch) { reading << ch; });
        QObject::connect(&c, &ParameterController::readBack,
                         [this](int ch, const QString &text, Coefficients v, const QString &line) {
                             read << ReadBack{ch, text, v, line};
                         });
        QObject::connect(&c, &ParameterController::readBackFailed,
                         [this](int ch, const QString &why) { failed << std::pair{ch, why}; });
        QObject::connect(&c, &ParameterController::batchCounter, [this](int n) { counter << n; });
        QObject::connect(&c, &ParameterController::batchEnded, [this](const QString &m) { ended << m; });
    }
    // Runs the event loop until a batch has ended, or gives false after the limit. The list of
    // endings is not cleared, so a second batch on the same Rig would find it filled and return at
    // once.
    bool waitEnded() { return QTest::qWaitFor([this] { return !ended.isEmpty(); }, kWaitMs); }
    // Built from what the module holds at the time of the call. Channel 1 with the text "1" gives
    // the line "1::1001111--40011" and CR LF.
    ReadBack expected(int ch, const QString &text) const
    {
        const Coefficients v{module.slope(ch), module.offset(ch)};
        return {ch, text, v, QStringLiteral("%1::%2--%3\r\n").arg(text).arg(v.slope).arg(v.offset)};
    }
    // Taken from the frames recorded by the bus, so it shows the order of sending, not the order
    // in which reads were asked for.
    QList<int> channelsAsked() const
    {
        QList<int> channels;
        for (const QByteArray &f : bus.frames)
            channels << channelOfRead(f);
        return channels;
    }
};

// The opening of the batch's closing message. The channels follow it directly, joined by "、", as
// in "通道3、通道6".
const QString kUnanswered = QStringLiteral("以下通道没有读到有效应答，红色的数值不是本次读到的：");

} // namespace

class tst_parametercontroller : public QObject {
    Q_OBJECT
private slots:
    void singleRead_data();
    void singleRead();
    void failedReadSaysWhy_data();
    void failedReadSaysWhy();
    void eachReadBackGoesToItsOwnChannel();
    void batch();
    void batchNamesUnansweredChannels();
    void batchOnAClosedPort();
    void singleReadDuringTheBatchIsNotTheBatchs();
    void oneBatchAtATime();
    void cancelEndsTheBatch();
    void cancelledOnTheBusEndsTheBatch();
};

void tst_parametercontroller::singleRead_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame");
    // The CRC is written out here, so this row does not depend on AppendCrc, which the other two
    // rows use. fromHex skips the space.
    QTest::newRow("station 2, channel 1") << 2 << 1 << "1" << QByteArray::fromHex("02420000 0401BAF6");
    // Number and text are handed over separately: the frame carries 2, while the list line begins
    // with "2.5".
    QTest::newRow("the list keeps the channel's text") << 2 << 2 << "2.5" << withCrc(QByteArray::fromHex("024200000402"));
    QTest::newRow("station 7, channel 8") << 7 << 8 << "8" << withCrc(QByteArray::fromHex("074200000408"));
}

void tst_parametercontroller::singleRead()
{
    QFETCH(int, station);
    QFETCH(int, channel);
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);
    Rig r;
    r.module.setStation(std::uint8_t(station));
    r.c.readOne(std::uint8_t(station), channel, text);
    // The channel is announced before readOne returns, but no frame is out yet; sending waits for
    // the event loop, which first runs in the wait below.
    QCOMPARE(r.reading, QList<int>{channel});
    QVERIFY(r.bus.frames.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(r.read.size(), 1, kWaitMs);
    QCOMPARE(r.bus.frames, QList<QByteArray>{frame});
    QCOMPARE(r.read[0], r.expected(channel, text));
    QVERIFY(r.failed.isEmpty());
    QVERIFY(r.ended.isEmpty());
}

void tst_parametercontroller::failedReadSaysWhy_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: silence
    QTest::addColumn<QString>("why");
    QTest::newRow("no reply") << QByteArray() << "无应答";
    // The request's function 0x42 comes back with its high bit set, as 0xC2, followed by the
    // exception code 01.
    QTest::newRow("exception") << withCrc(QByteArray::fromHex("02C201")) << "异常应答：非法功能";
    // A complete 13-byte reply whose last two bytes are zero in place of the CRC.
    QTest::newRow("bad crc") << QByteArray::fromHex("02420840420F00E8030000 0000") << "应答校验码错误";
    // The CRC is right for these bytes, so the station, 3 instead of the requested 2, is the one
    // thing left to object to.
    QTest::newRow("another station") << withCrc(QByteArray::fromHex("03420840420F00E8030000")) << "应答站号与请求不符";
}

void tst_parametercontroller::failedReadSaysWhy()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, why);
    Rig r;
    // For the empty reply the bus stays silent; for the other rows this gives false and the
    // replacement below supplies the answer.
    r.silent = [reply](const QByteArray &) { return reply.isEmpty(); };
    r.replace = [reply](const QByteArray &) { return std::optional<QByteArray>(reply); };
    r.c.readOne(2, 4, QStringLiteral("4"));
    QTRY_COMPARE_WITH_TIMEOUT(r.failed.size(), 1, kWaitMs);
    QCOMPARE(r.failed[0], (std::pair{4, why}));
    QVERIFY(r.read.isEmpty());
}

// Read-backs queued one after another, the first unanswered: the reply names
// no channel, so each outcome must be filed by the request it answers.
void tst_parametercontroller::eachReadBackGoesToItsOwnChannel()
{
    Rig r;
    r.silent = [](const QByteArray &f) { return channelOfRead(f) == 3; };
    r.c.readOne(2, 3, QStringLiteral("3"));
    r.c.readOne(2, 5, QStringLiteral("5"));
    // Waits on the sum of both lists, so it does not matter which of the two outcomes arrives
    // first.
    QTRY_COMPARE_WITH_TIMEOUT(r.read.size() + r.failed.size(), 2, kWaitMs);
    QCOMPARE(r.failed, (QList<std::pair<int, QString>>{{3, QStringLiteral("无应答")}}));
    QCOMPARE(r.read, QList<ReadBack>{r.expected(5, QStringLiteral("5"))});
}

void tst_parametercontroller::batch()
{
    Rig r;
    // An empty string means the batch has started; otherwise the text returned is the refusal to
    // show.
    QCOMPARE(r.c.startBatch(2), QString());
    QCOMPARE(r.gate.running(), QStringLiteral("批量读出参数"));
    QVERIFY(r.c.batchRunning());
    QVERIFY(r.c.paceTimer()->Enabled());
    QCOMPARE(r.c.paceTimer()->Interval(), 1);
    QVERIFY(r.waitEnded());
    QVERIFY(!r.c.paceTimer()->Enabled());
    // One ending with an empty message: every channel answered, so there is nothing to name.
    QCOMPARE(r.ended, QStringList{QString()});
    QCOMPARE(r.channelsAsked(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(r.reading, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(r.counter, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QList<ReadBack> want;
    for (int ch = 1; ch <= 8; ++ch)
        want << r.expected(ch, QString::number(ch));
    QCOMPARE(r.read, want);
    QVERIFY(!r.gate.busy());
    QVERIFY(!r.c.batchRunning());
    // Twenty times the pacing, long enough for a ninth request to show itself.
    QTest::qWait(20);
    QCOMPARE(r.bus.frames.size(), 8);
}

void tst_parametercontroller::batchNamesUnansweredChannels()
{
    Rig r;
    r.silent = [](const QByteArray &f) { return channelOfRead(f) == 3 || channelOfRead(f) == 6; };
    QCOMPARE(r.c.startBatch(2), QString());
    QVERIFY(r.waitEnded());
    QCOMPARE(r.ended, QStringList{kUnanswered + QStringLiteral("通道3、通道6")});
    QCOMPARE(r.channelsAsked(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(r.read.size(), 6);
    QCOMPARE(r.failed, (QList<std::pair<int, QString>>{{3, QStringLiteral("无应答")}, {6, QStringLiteral("无应答")}}));
}

void tst_parametercontroller::batchOnAClosedPort()
{
    Rig r;
    r.bus.open = false;
    // A closed port does not refuse the batch. Each channel is still announced and fails on its
    // own, so all eight end up in the closing message.
    QCOMPARE(r.c.startBatch(2), QString());
    QVERIFY(r.waitEnded());
    QVERIFY(r.bus.frames.isEmpty());
    QCOMPARE(r.reading, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(r.failed.size(), 8);
    QCOMPARE(r.failed[0].second, QStringLiteral("串口未打开，未发送"));
    QCOMPARE(r.ended, QStringList{kUnanswered + QStringLiteral("通道1、通道2、通道3、通道4、通道5、通道6、通道7、通道8")});
}

// "读参数" while the batch runs: its own outcome does not count for the batch.
void tst_parametercontroller::singleReadDuringTheBatchIsNotTheBatchs()
{
    Rig r;
    int sevens = 0;
    // The counter rises only for channel 7, because && stops at any other. The single read is the
    // first request for 7 and gets no answer; the batch's own is the second and does.
    r.silent = [&sevens](const QByteArray &f) { return channelOfRead(f) == 7 && ++sevens == 1; };
    QCOMPARE(r.c.startBatch(2), QString());
    r.c.readOne(2, 7, QStringLiteral("7"));
    QVERIFY(r.waitEnded());
    QCOMPARE(r.ended, QStringList{QString()});
    // startBatch has already queued channel 1, so the single read of 7 goes out second, ahead of
    // channel 2.
    QCOMPARE(r.channelsAsked(), (QList<int>{1, 7, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(r.failed, (QList<std::pair<int, QString>>{{7, QStringLiteral("无应答")}}));
    QCOMPARE(r.read.size(), 8);
}

void tst_parametercontroller::oneBatchAtATime()
{
    Rig r;
    // Shares both the bus and the gate with the Rig's controller, which is what lets one batch
    // refuse another across the two classes.
    calibration::CalibrationController writes(r.bus, r.gate, 1);
    std::array<calibration::ValuePlan, 8> values;
    QCOMPARE(writes.startWriteBatch(2, calibration::kSelectOffset, values), QString());
    QCOMPARE(r.c.startBatch(2),
             QStringLiteral("批量写入偏移量正在进行，批量读出参数未开始。请等批量写入偏移量结束后再试。"));
    QVERIFY(!r.c.batchRunning());
    // The write batch has to give up the gate first, or the start below would be refused as well.
    QTRY_VERIFY_WITH_TIMEOUT(!r.gate.busy(), kWaitMs);

    QCOMPARE(r.c.startBatch(2), QString());
    QCOMPARE(r.c.startBatch(2), QStringLiteral("批量读出参数正在进行，批量读出参数未开始。请等批量读出参数结束后再试。"));
    QCOMPARE(writes.readColumn(2, 3, 0),
             QStringLiteral("批量读出参数正在进行，批量读取校正读数未开始。请等批量读出参数结束后再试。"));
    QVERIFY(r.waitEnded());
    QCOMPARE(r.ended, QStringList{QString()});
    // The refused second start did not restart it.
    QCOMPARE(r.channelsAsked().count(1), 1);
}

void tst_parametercontroller::cancelEndsTheBatch()
{
    Rig r;
    // Stopped while channel 4's read is out.
    bool stopped = false;
    connect(&r.bus, &bus::Bus::sent, &r.c, [&](const QByteArray &f) {
        // The flag makes sure cancel is called once. The call comes from inside the bus's own
        // signal, while the request for channel 4 is still unanswered.
        if (channelOfRead(f) == 4 && !stopped) {
            stopped = true;
            r.c.cancel(QStringLiteral("串口已更换"));
        }
    });
    QCOMPARE(r.c.startBatch(2), QString());
    QVERIFY(r.waitEnded());
    // Channels 1 to 3 had answered. Channel 4 was asked and counts as unanswered; 5 to 8 were not
    // asked and are not named.
    QCOMPARE(r.ended, QStringList{QStringLiteral("串口已更换，批量读出参数已停止。\n") + kUnanswered + QStringLiteral("通道4")});
    QVERIFY(!r.gate.busy());
    QTest::qWait(50);
    QCOMPARE(r.channelsAsked(), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(r.ended.size(), 1);
}

void tst_parametercontroller::cancelledOnTheBusEndsTheBatch()
{
    Rig r;
    QCOMPARE(r.c.startBatch(2), QString());
    // Comes before the event loop has run, so channel 1's request is still queued: it fails as
    // cancelled and no frame goes out.
    r.bus.cancelAll();
    QVERIFY(r.waitEnded());
    QCOMPARE(r.ended, QStringList{QStringLiteral("已取消，批量读出参数已停止。\n") + kUnanswered + QStringLiteral("通道1")});
    QCOMPARE(r.failed, (QList<std::pair<int, QString>>{{1, QStringLiteral("已取消")}}));
    QTest::qWait(20);
    QVERIFY(r.bus.frames.isEmpty());
    QVERIFY(!r.gate.busy());
}

QTEST_MAIN(tst_parametercontroller)
#include "tst_parametercontroller.moc"

// The calibration run as a state machine: against a scripted bus with the
// simulator's module behind it (fast), and once against the simulator on a
// pseudo-terminal through the bus master.

#include <QtTest>

#include "app/Numbers.h"
#include "bus/BusMaster.h"
#include "calibration/Calibration.h"
#include "calibration/CalibrationRun.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/FakeBus.h"
#include "support/TestSupport.h"

using namespace calibration;
using Step = CalibrationRun::Step;

namespace {

// The setup the tests start from, each changing only what it is about. The two reference
// resistances stay at RunSetup's defaults, which the prompts expected below show to be 100 and 221
// ohm.
RunSetup setupA()
{
    RunSetup s;
    s.operatorName = QStringLiteral("李工");
    s.serial = QStringLiteral("SN-1");
    s.station = sim::kDefaultStation;
    // Class A allows 0.15 °C at 0 °C and about 0.80 °C at 323 °C, the temperature of 221 ohm. A
    // shift of 0.8 is therefore far out at the low reference but only just out at the high one.
    s.tolerance = {iec60751::ToleranceClass::A, 0};
    s.readings = 5;
    return s;
}

// The scripted bus answers from a simulated module, so the physics is real
// and a run takes milliseconds.
struct ModuleBus {
    sim::Module module;
    testsupport::FakeBus bus;
    // Called with each frame before the module sees it; false: silence.
    std::function<bool(const QByteArray &)> beforeAnswer;
    // The responder captures `this`, so a ModuleBus has to stay where it was built. A test that
    // assigns `bus.respond` itself replaces this lambda, and `beforeAnswer` is then no longer
    // consulted.
    ModuleBus()
    {
        bus.respond = [this](const QByteArray &frame) -> std::optional<QByteArray> {
            // Silence is decided before the module handles the frame, so a write that gets no
            // answer here has not changed the module's coefficients either.
            if (beforeAnswer && !beforeAnswer(frame))
                return std::nullopt;
            const QByteArray reply = module.handle(frame);
            return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
        };
    }
    // A coefficient write is ten bytes long with function code 0x42. In such a frame byte 2 is 2
    // for the offset, and byte 3 is the channel, counted from 1.
    bool isWrite(const QByteArray &frame) const { return frame.size() == 10 && std::uint8_t(frame[1]) == 0x42; }
    // Counts the frames the bus recorded, so refused and unanswered writes count too. A frame is
    // recorded before the responder runs: called from `beforeAnswer`, the count already includes
    // the write being answered.
    int writesSeen() const
    {
        return int(std::count_if(bus.frames.begin(), bus.frames.end(), [this](const QByteArray &f) { return isWrite(f); }));
    }
};

// Plays the technician: switches the module's inputs to the reference each
// prompt asks for and clicks "继续".
struct Technician : QObject {
    QStringList prompts;
    // Connects both signals for the life of this object. The run has to outlive the technician's
    // use of it, since the handlers hold it by reference; the tests declare the run first, so it
    // is destroyed last.
    Technician(CalibrationRun &run, sim::Module &module, double lowOhms, double highOhms)
    {
        connect(&run, &CalibrationRun::prompt, this, [&run, &module, lowOhms, highOhms, this](const QString &text) {
            prompts << text;
            // Every prompt that does not ask for the low reference gets the high one. A run with a
            // check resistor needs a handler of its own.
            module.setAllResistances(text.startsWith(QStringLiteral("接入低阻")) ? lowOhms : highOhms);
            // The resistances are set first, then `proceed` is left to the event loop, so the run
            // has finished emitting the prompt before it is called again.
            QTimer::singleShot(0, &run, [&run] { run.proceed(); });
        });
        // Told that the as-found errors look wrong, this one knows the
        // module's shift is real and adjusts.
        connect(&run, &CalibrationRun::question, this, [&run, this](const QString &text) {
            questions << text;
            // `answer` is read when the timer fires, not when the question arrives, so a test may
            // still change it until then.
            QTimer::singleShot(0, &run, [&run, this] { run.answer(answer); });
        });
    }
    QStringList questions;
    CalibrationRun::Answer answer = CalibrationRun::Answer::Adjust;
};

} // namespace

// Each test builds its own module, bus and run, so no state passes from one to the next. A slot
// ending in `_data` supplies the rows for the test of the same name, which then runs once per row.
class tst_calibrationrun : public QObject {
    Q_OBJECT
private slots:
    void moduleReadingHighIsFoundAndCorrected();
    void referencesAsEnteredAndWholeRegisterReads();
    void openInputAndRefusedWriteNameTheirChannels();
    void moduleStopsAnsweringInTheMiddle();
    void cancelAfterHalfTheWrites();
    void cancelWhileWaitingSendsNothingMore();
    void refusals();
    void wholeRunAgainstTheSimulator();
    void minusTenthDecided_data();
    void minusTenthDecided();
    void checkPointAndAdjustModes_data();
    void checkPointAndAdjustModes();
    void classOutsideItsRangeRefused();
    void questionHoldsTheWrites();
};

// The plain full run: all eight channels read 0.8 high, the technician agrees to adjust, and the
// result is checked against the module itself as well as against the run's record.
void tst_calibrationrun::moduleReadingHighIsFoundAndCorrected()
{
    ModuleBus b;
    b.module.setReadingError(0.8);
    control::BatchGate gate;
    CalibrationRun run(b.bus, &gate, setupA());
    Technician tech(run, b.module, 100, 221);
    QCOMPARE(run.start(), QString());
    // The gate is already held when `start` returns, before the event loop has run, so no other
    // batch can slip in ahead of the first frame.
    QCOMPARE(gate.running(), kWizardName);
    QTRY_VERIFY(run.ended());
    QCOMPARE(run.step(), Step::Finished);
    // Three prompts serve four sets of readings. After the writes the high reference is still
    // connected, so the as-left readings begin there and only the low one has to be connected
    // again.
    QCOMPARE(tech.prompts, (QStringList{QStringLiteral("接入低阻 100Ω后点击继续"), QStringLiteral("接入高阻 221Ω后点击继续"),
                                        QStringLiteral("接入低阻 100Ω后点击继续")}));
    const RunRecord &r = run.record();
    for (const ChannelRecord &c : r.channels) {
        QVERIFY(c.oldCoefficients);
        // The module reports tenths of a degree, so rounding alone can move a reading by 0.05; the
        // limit of 0.06 leaves a little room above that.
        QVERIFY2(std::abs(*RunRecord::Error(c.foundLow, r.lowCelsius()) - 0.8) < 0.06, qPrintable(c.problem));
        QVERIFY(!r.foundPass(c));
        QCOMPARE(c.write, WriteState::Confirmed);
        // Compares what the module now holds with what the record says was written, so a
        // confirmation without an actual change would fail here.
        QCOMPARE(parameters::Coefficients({b.module.slope(c.channel), b.module.offset(c.channel)}), *c.newCoefficients);
        QVERIFY2(r.pass(c), qPrintable(QStringLiteral("ch%1 %2 %3").arg(c.channel).arg(*c.leftLow).arg(*c.leftHigh)));
        QVERIFY(std::abs(*RunRecord::Error(c.leftLow, r.lowCelsius())) <= 0.05 + 1e-9);
        QVERIFY(c.problem.isEmpty());
    }
    QVERIFY(r.pass());
    QCOMPARE(run.summary(), QStringLiteral("校准完成，全部通道合格。"));
    QVERIFY(!gate.busy());
    // 8 read-backs of the old values, 4 x 5 readings, 16 writes, 8 read-backs.
    QCOMPARE(run.traffic().reads, 20);
    QCOMPARE(run.traffic().writes, 16);
    QCOMPARE(run.traffic().readBacks, 16);
    // 20 reads, 16 writes and 16 read-backs make 52. Matching that to the bus's own list shows
    // that no frame went out uncounted and none was repeated.
    QCOMPARE(b.bus.frames.size(), 52);
}

// A 100.5 ohm low reference stands for its own temperature, and the
// coefficients come from it, not from the page's fixed 100.
void tst_calibrationrun::referencesAsEnteredAndWholeRegisterReads()
{
    ModuleBus b;
    b.module.randomizeInputStages(42);
    RunSetup s = setupA();
    s.lowOhms = 100.5;
    s.highOhms = 220.0;
    s.readings = 3;
    CalibrationRun run(b.bus, nullptr, s);
    Technician tech(run, b.module, 100.5, 220.0);
    QCOMPARE(run.start(), QString());
    QTRY_VERIFY(run.ended());
    QCOMPARE(tech.prompts.first(), QStringLiteral("接入低阻 100.5Ω后点击继续"));
    const RunRecord &r = run.record();
    QVERIFY(std::abs(r.lowCelsius() - 1.2796) < 0.001);
    for (const ChannelRecord &c : r.channels) {
        // Mind the argument order: `Compute` takes the high resistance before the low one, but the
        // low raw count before the high one. The counts come from the record, so the coefficients
        // can be recomputed from what was kept.
        const Computation expected = Compute(220.0, 100.5, *c.rawLow, *c.rawHigh);
        // The computed coefficients are fractional and the module holds whole numbers. The run has
        // to round half to even, as done here, or a tie could come out one step apart.
        QCOMPARE(double(c.newCoefficients->slope), numbers::RoundHalfEven(expected.coefficients.slope));
        QCOMPARE(double(c.newCoefficients->offset), numbers::RoundHalfEven(expected.coefficients.offset));
        QVERIFY(r.pass(c));
    }
    // Every reading is one frame: registers 0..15, temperatures and raw counts together.
    const QByteArray whole = modbus::ReadRequestFrame(2, 3, 0, 16);
    // Two references as found and two as left, with three readings each, make 12 identical
    // requests.
    QCOMPARE(b.bus.frames.count(whole), 12);
}

// Three channels fail in three different ways while the other five are calibrated as usual. One
// bad channel must not stop the run, and each problem has to stay with its own channel.
void tst_calibrationrun::openInputAndRefusedWriteNameTheirChannels()
{
    ModuleBus b;
    b.module.setReadingError(0.8);
    CalibrationRun run(b.bus, nullptr, setupA());
    // Has to be built before the next connection. Slots run in the order they were connected, so
    // the technician first puts the reference on every channel and channel 3 is then opened again.
    // The other way round it would be measured as connected.
    Technician tech(run, b.module, 100, 221);
    // Channel 3 has nothing connected; channel 5's input stage would need a
    // negative offset, which the module cannot hold; channel 6 refuses its offset.
    QObject::connect(&run, &CalibrationRun::prompt, &run, [&] { b.module.setOpen(3); });
    // The input stage starts at -5 ohm with 0.01 ohm per count, so 100 ohm gives count 10500 and
    // 221 ohm gives 22600. The line through these two points meets count zero at -5 ohm, hence the
    // negative offset.
    b.module.setInputStage(5, -5.0, 0.01);
    b.bus.respond = [&](const QByteArray &frame) -> std::optional<QByteArray> {
        // A Modbus exception reply: function 0x42 with its top bit set becomes 0xC2, followed by
        // exception code 3. The frame never reaches the module, so channel 6 keeps its old offset.
        if (b.isWrite(frame) && frame[2] == 2 && frame[3] == 6)
            return sim::WithCrc(QByteArray::fromHex("02c203"));
        const QByteArray reply = b.module.handle(frame);
        return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
    };
    QCOMPARE(run.start(), QString());
    QTRY_VERIFY(run.ended());
    QCOMPARE(run.step(), Step::Finished);
    const RunRecord &r = run.record();
    // Refused is for a channel the run decided not to write, so its old coefficients still hold.
    // The `channels` index is one less than the channel number.
    QCOMPARE(r.channels[2].write, WriteState::Refused);
    QVERIFY(r.channels[2].problem.contains(QStringLiteral("无温度读数")));
    QVERIFY(!r.channels[2].leftLow);
    QCOMPARE(r.channels[4].write, WriteState::Refused);
    QVERIFY2(r.channels[4].problem.startsWith(QStringLiteral("偏移量-")), qPrintable(r.channels[4].problem));
    // Not Refused, because the slope goes out before the offset: by the time the offset is
    // rejected, channel 6 may hold a new slope with an old offset.
    QCOMPARE(r.channels[5].write, WriteState::Unconfirmed);
    QVERIFY2(r.channels[5].problem.contains(QStringLiteral("写偏移量：异常应答")), qPrintable(r.channels[5].problem));
    QVERIFY(!r.pass(r.channels[2]));
    QVERIFY(!r.pass(r.channels[5]));
    QVERIFY(r.pass(r.channels[0]));
    QVERIFY(run.summary().contains(QStringLiteral("不合格：通道3、5、6")));
    QVERIFY(run.summary().contains(QStringLiteral("状态不明")));
    // Channels 3 and 5 got no write frame at all.
    for (const QByteArray &f : b.bus.frames)
        QVERIFY(!(b.isWrite(f) && (f[3] == 3 || f[3] == 5)));
}

// The 27 frames expected below are 8 read-backs of the old coefficients, 10 as-found readings, two
// writes and a read-back for each of channels 1 and 2, then channel 3's slope write and two
// attempts at its offset.
void tst_calibrationrun::moduleStopsAnsweringInTheMiddle()
{
    ModuleBus b;
    b.module.setReadingError(0.8);
    const std::uint32_t oldSlope7 = b.module.slope(7);
    CalibrationRun run(b.bus, nullptr, setupA());
    Technician tech(run, b.module, 100, 221);
    bool silent = false;
    // Silent from channel 3's offset write on.
    b.beforeAnswer = [&](const QByteArray &f) {
        // Once set, the flag stays set, so the module also ignores the repeated offset write and
        // whatever might follow it.
        silent = silent || (b.isWrite(f) && f[2] == 2 && f[3] == 3);
        return !silent;
    };
    QCOMPARE(run.start(), QString());
    QTRY_VERIFY(run.ended());
    QCOMPARE(run.step(), Step::Failed);
    QCOMPARE(run.channelsIn(WriteState::Confirmed), (QList<int>{1, 2}));
    QCOMPARE(run.channelsIn(WriteState::Unconfirmed), (QList<int>{3}));
    QCOMPARE(run.channelsIn(WriteState::NotSent), (QList<int>{4, 5, 6, 7, 8}));
    QCOMPARE(run.summary(),
             QStringLiteral("模块不再应答（无应答）。已写入并确认：通道1、2；保留原系数：通道4、5、6、7、8；"
                            "已发送但未确认（状态不明，请重新校准）：通道3。"));
    // The offset write was tried twice, then nothing more went out.
    QCOMPARE(b.bus.frames.size(), 8 + 10 + (2 + 1) * 2 + 1 + 2);
    QVERIFY(b.isWrite(b.bus.frames.last()));
    QCOMPARE(b.module.slope(7), oldSlope7);
}

// With a slope and an offset write per channel, the eighth of the 16 writes is channel 4's offset.
// The module still receives and applies it, but the cancelled run sends no read-back, so channel 4
// can only be reported as unconfirmed.
void tst_calibrationrun::cancelAfterHalfTheWrites()
{
    ModuleBus b;
    b.module.setReadingError(0.8);
    control::BatchGate gate;
    CalibrationRun run(b.bus, &gate, setupA());
    Technician tech(run, b.module, 100, 221);
    int framesAtCancel = -1;
    b.beforeAnswer = [&](const QByteArray &f) {
        // The check on `framesAtCancel` makes sure the run is cancelled only once and the frame
        // count is taken at that moment.
        if (b.isWrite(f) && b.writesSeen() == 8 && framesAtCancel < 0) {
            run.cancel(); // while the eighth write is on the wire
            framesAtCancel = int(b.bus.frames.size());
        }
        return true;
    };
    QCOMPARE(run.start(), QString());
    QTRY_VERIFY(run.ended());
    QCOMPARE(run.step(), Step::Cancelled);
    QCOMPARE(int(b.bus.frames.size()), framesAtCancel);
    QCOMPARE(run.channelsIn(WriteState::Confirmed), (QList<int>{1, 2, 3}));
    QCOMPARE(run.channelsIn(WriteState::Unconfirmed), (QList<int>{4}));
    QCOMPARE(run.channelsIn(WriteState::NotSent), (QList<int>{5, 6, 7, 8}));
    QCOMPARE(run.summary(),
             QStringLiteral("已取消。已写入并确认：通道1、2、3；保留原系数：通道5、6、7、8；"
                            "已发送但未确认（状态不明，请重新校准）：通道4。"));
    for (int ch = 5; ch <= 8; ++ch)
        QCOMPARE(b.module.slope(ch), run.record().channels[std::size_t(ch - 1)].oldCoefficients->slope);
    QVERIFY(!gate.busy());
}

// No technician is connected, so the run stays at its first prompt. By then it has only read the
// module, and all eight channels keep their coefficients.
void tst_calibrationrun::cancelWhileWaitingSendsNothingMore()
{
    ModuleBus b;
    control::BatchGate gate;
    CalibrationRun run(b.bus, &gate, setupA());
    QSignalSpy prompts(&run, &CalibrationRun::prompt);
    QCOMPARE(run.start(), QString());
    QTRY_COMPARE(prompts.size(), 1);
    QCOMPARE(run.step(), Step::WaitLow);
    const qsizetype sent = b.bus.frames.size();
    run.cancel();
    QCOMPARE(run.step(), Step::Cancelled);
    QCOMPARE(run.summary(), QStringLiteral("已取消。已写入并确认：无；保留原系数：通道1、2、3、4、5、6、7、8。"));
    // A late click on the button must not revive a run that has ended. The short wait after it
    // gives the event loop time to send a frame if one had been queued.
    run.proceed();
    QTest::qWait(20);
    QCOMPARE(b.bus.frames.size(), sent);
    QVERIFY(!gate.busy());
}

// Every refusal has to come from `start` itself, before a frame is sent and without keeping the
// gate, or the next batch would be locked out.
void tst_calibrationrun::refusals()
{
    ModuleBus b;
    control::BatchGate gate;
    QCOMPARE(gate.tryStart(QStringLiteral("批量读出")), QString());
    CalibrationRun busy(b.bus, &gate, setupA());
    QVERIFY(busy.start().contains(QStringLiteral("批量读出正在进行")));
    // A run refused by the gate stays Idle instead of Failed, as nothing has begun.
    QCOMPARE(busy.step(), Step::Idle);
    gate.end(QStringLiteral("批量读出"));

    RunSetup s = setupA();
    s.highOhms = 99;
    QCOMPARE(CalibrationRun(b.bus, &gate, s).start(), QStringLiteral("高阻应大于低阻"));
    s = setupA();
    s.lowOhms = 10;
    QVERIFY(CalibrationRun(b.bus, &gate, s).start().startsWith(QStringLiteral("参考电阻应在")));
    s = setupA();
    s.readings = 0;
    QVERIFY(!CalibrationRun(b.bus, &gate, s).start().isEmpty());
    QTest::qWait(10);
    QVERIFY(b.bus.frames.isEmpty());
    QVERIFY(!gate.busy());
}

void tst_calibrationrun::wholeRunAgainstTheSimulator()
{
    testsupport::ProgramDir dir;
    // The number 12 and the directory have to match those given to the link below, as that is how
    // the port finds this simulated module.
    sim::PtyModule pty(dir.path(), 12);
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    pty.module().randomizeInputStages(7140);
    pty.module().setReadingError(0.8);
    SerialLink link(dir.path());
    link.setSettings(QStringLiteral("19200,N,8,1"));
    link.setCommPort(12);
    QVERIFY(link.setPortOpen(true));
    bus::BusMaster master(&link);

    RunSetup s = setupA();
    s.readings = 3;
    CalibrationRun run(master, nullptr, s);
    Technician tech(run, pty.module(), 100, 221);
    QCOMPARE(run.start(), QString());
    // Frames now pass through a real serial link and the bus master, which takes far longer than
    // the scripted bus, so the default wait of five seconds is not relied on.
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 60000);
    QCOMPARE(run.step(), Step::Finished);
    const RunRecord &r = run.record();
    for (const ChannelRecord &c : r.channels) {
        QVERIFY(!r.foundPass(c));
        QCOMPARE(c.write, WriteState::Confirmed);
        QCOMPARE(pty.module().slope(c.channel), c.newCoefficients->slope);
        QCOMPARE(pty.module().offset(c.channel), c.newCoefficients->offset);
        QVERIFY(r.pass(c));
    }
    // 44 requests: 8 old values, four sets of 3 readings, 16 writes and 8 read-backs. An exact
    // match also shows that the master did not have to repeat a request.
    QCOMPARE(pty.requestsReceived(), 8 + 12 + 16 + 8);
}

void tst_calibrationrun::minusTenthDecided_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("known");     // the coefficients the module holds are known
    QTest::addColumn<double>("reference");
    QTest::addColumn<bool>("minusTenth");
    // Default coefficients: 0.01 ohm per count from 50 ohm; 99.961 ohm is -0.1 degrees C.
    QTest::newRow("count says -0.1 at 0 °C") << 4996 << true << 0.0 << true;
    // Count 4999 is 99.99 ohm, about -0.03 °C. The count need not give -0.1 exactly, only lie near
    // enough for noise to explain the difference.
    QTest::newRow("count a few steps off, noise") << 4999 << true << 0.0 << true;
    QTest::newRow("coefficients unknown") << 4996 << false << 0.0 << false;
    // Count 8851 is 138.51 ohm, about 100 °C, so a word of 0xFFFF cannot mean -0.1 here.
    QTest::newRow("count says 100 °C") << 8851 << true << 0.0 << false;
    QTest::newRow("open input") << 65535 << true << 0.0 << false;
    QTest::newRow("converter at its top") << 65534 << true << 0.0 << false;
    QTest::newRow("converter at zero") << 0 << true << 0.0 << false;
    // The count agrees with -0.1, but the reference is some 323 degrees away, so the reading is
    // not accepted as a measurement of it.
    QTest::newRow("reference far from -0.1") << 4996 << true << 323.0 << false;
}

// The temperature word 0xFFFF is -0.1 °C as a signed number of tenths, but it also stands for no
// temperature. The raw count, the coefficients held and the reference together decide which it is.
void tst_calibrationrun::minusTenthDecided()
{
    QFETCH(int, count);
    QFETCH(bool, known);
    QFETCH(double, reference);
    QFETCH(bool, minusTenth);
    const std::optional<parameters::Coefficients> held =
        known ? std::optional(parameters::Coefficients{sim::kDefaultSlope, sim::kDefaultOffset}) : std::nullopt;
    // The last argument is how far from the reference a reading may be: five times the class A
    // tolerance at 0 °C, or 0.75 °C.
    QCOMPARE(MinusTenthOrNothing(count, held, reference, 5 * 0.15).has_value(), minusTenth);
}

// A third point read as found and as left and judged; a verification writes
// nothing; only out-of-tolerance channels adjusted leaves the others alone.
void tst_calibrationrun::checkPointAndAdjustModes_data()
{
    QTest::addColumn<int>("mode");
    // Two write frames per adjusted channel: 16 for all eight, 8 for the four that are out of
    // tolerance.
    QTest::addColumn<int>("writes");
    QTest::newRow("all") << int(AdjustMode::All) << 16;
    QTest::newRow("out of tolerance only") << int(AdjustMode::OutOfTolerance) << 8;
    QTest::newRow("none: verification") << int(AdjustMode::None) << 0;
}

void tst_calibrationrun::checkPointAndAdjustModes()
{
    QFETCH(int, mode);
    QFETCH(int, writes);
    ModuleBus b;
    b.module.randomizeInputStages(11);
    // An error of 0.05 alone stays within tolerance. Lowering the zero of channels 1 to 4 by 0.2
    // ohm makes them read about 0.5 °C higher at the low reference, beyond 0.15 but below the
    // five-fold limit that raises a question. That matters, because no handler here would answer
    // one.
    b.module.setReadingError(0.05);
    // Channels 1..4 drifted out of tolerance; 5..8 are within it.
    for (int ch = 1; ch <= 4; ++ch)
        b.module.setInputStage(ch, b.module.zeroOhms(ch) - 0.2, b.module.gainOhmsPerCount(ch));
    RunSetup s = setupA();
    s.checkOhms = 138.5;
    s.adjust = AdjustMode(mode);
    CalibrationRun run(b.bus, nullptr, s);
    QStringList prompts;
    QObject::connect(&run, &CalibrationRun::prompt, &run, [&](const QString &text) {
        prompts << text;
        b.module.setAllResistances(text.startsWith(QStringLiteral("接入低阻"))    ? 100.0
                                   : text.startsWith(QStringLiteral("接入检查")) ? 138.5
                                                                                 : 221.0);
        QTimer::singleShot(0, &run, [&run] { run.proceed(); });
    });
    QCOMPARE(run.start(), QString());
    QTRY_VERIFY(run.ended());
    QCOMPARE(run.step(), Step::Finished);
    QCOMPARE(b.writesSeen(), writes);
    const RunRecord &r = run.record();
    // Without an adjustment there is no as-left round, so each reference is asked for once and
    // `pass` has to judge by the as-found readings.
    if (AdjustMode(mode) == AdjustMode::None) {
        QCOMPARE(prompts, (QStringList{QStringLiteral("接入低阻 100Ω后点击继续"),
                                       QStringLiteral("接入检查电阻 138.5Ω后点击继续"),
                                       QStringLiteral("接入高阻 221Ω后点击继续")}));
        QVERIFY(r.verifyOnly);
        for (const ChannelRecord &c : r.channels)
            QCOMPARE(r.pass(c), c.channel > 4);
        return;
    }
    // The as-left round runs backwards from the high reference, which is still connected, so five
    // prompts cover six sets of readings.
    QCOMPARE(prompts, (QStringList{QStringLiteral("接入低阻 100Ω后点击继续"), QStringLiteral("接入检查电阻 138.5Ω后点击继续"),
                                   QStringLiteral("接入高阻 221Ω后点击继续"), QStringLiteral("接入检查电阻 138.5Ω后点击继续"),
                                   QStringLiteral("接入低阻 100Ω后点击继续")}));
    for (const ChannelRecord &c : r.channels) {
        QVERIFY(c.foundCheck && c.leftCheck);
        QCOMPARE(r.foundPass(c), c.channel > 4);
        // A channel within tolerance is Kept when only the others are adjusted: no write is sent
        // to it, yet it is read again and has its as-left values.
        QCOMPARE(c.write, AdjustMode(mode) == AdjustMode::OutOfTolerance && c.channel > 4 ? WriteState::Kept
                                                                                          : WriteState::Confirmed);
        QVERIFY2(r.pass(c), qPrintable(c.problem));
    }
}

// AA is not defined at 323 °C: the run does not start with it, and says why.
void tst_calibrationrun::classOutsideItsRangeRefused()
{
    ModuleBus b;
    RunSetup s = setupA();
    s.tolerance = {iec60751::ToleranceClass::AA, 0};
    const QString refusal = CalibrationRun(b.bus, nullptr, s).start();
    QVERIFY2(refusal.contains(QStringLiteral("-50 °C至250 °C")) && refusal.contains(QStringLiteral("高阻")),
             qPrintable(refusal));
    // The high reference of 221 ohm is about 323 °C, beyond the 250 °C limit. Lowering it is the
    // only change, so the refusal above came from the range and not from the class itself.
    s.highOhms = 175.86; // about 200 °C
    QCOMPARE(CalibrationRun(b.bus, nullptr, s).start(), QString());
}

// Asked before the writes, the run sends nothing until it has the answer;
// cancelled there, the module is as it was.
void tst_calibrationrun::questionHoldsTheWrites()
{
    ModuleBus b;
    b.module.setReadingError(0.8);
    control::BatchGate gate;
    CalibrationRun run(b.bus, &gate, setupA());
    QObject::connect(&run, &CalibrationRun::prompt, &run, [&](const QString &text) {
        b.module.setAllResistances(text.startsWith(QStringLiteral("接入低阻")) ? 100.0 : 221.0);
        QTimer::singleShot(0, &run, [&run] { run.proceed(); });
    });
    QSignalSpy questions(&run, &CalibrationRun::question);
    QCOMPARE(run.start(), QString());
    // Nothing answers the question in this test, so the run has to stay in Confirm for as long as
    // the checks below take.
    QTRY_COMPARE(run.step(), Step::Confirm);
    QCOMPARE(questions.size(), 1);
    const QString text = questions.first().first().toString();
    // Both reasons apply to this module: 0.8 is more than five times the 0.15 allowed at 0 °C, and
    // all channels are off by the same amount, which points to a wrong reference rather than to
    // eight separate drifts.
    QVERIFY2(text.contains(QStringLiteral("超过允差的5倍")) && text.contains(QStringLiteral("几乎相同"))
                 && text.contains(QStringLiteral("尚未写入任何系数")),
             qPrintable(text));
    const qsizetype sent = b.bus.frames.size();
    QTest::qWait(50);
    QCOMPARE(b.bus.frames.size(), sent);
    QCOMPARE(b.writesSeen(), 0);
    // The gate stays held while the question is open, so no other batch can use the bus between
    // the as-found readings and the writes.
    QVERIFY(gate.busy());
    run.proceed(); // not an answer
    QCOMPARE(run.step(), Step::Confirm);
    run.answer(CalibrationRun::Answer::Cancel);
    QCOMPARE(run.step(), Step::Cancelled);
    QCOMPARE(b.writesSeen(), 0);
    QVERIFY(!run.record().anyWritten());
    QVERIFY(!gate.busy());
    // The question is the plausibility text followed by the note that nothing is written yet.
    // Cutting off that note and computing the text again shows that cancelling left the as-found
    // readings in the record.
    QCOMPARE(PlausibilityProblem(run.record()), text.left(text.indexOf(QStringLiteral("。尚未写入"))));
}

// The moc include has to come after the class, since a class with Q_OBJECT declared in a .cpp has
// no header to carry its meta-object code.
QTEST_MAIN(tst_calibrationrun)
#include "tst_calibrationrun.moc"

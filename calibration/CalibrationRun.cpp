/*
 * Carries one calibration run through its steps, from the stored coefficients to the as-left
 * readings, and can afterwards write the as-found coefficients back. Work is a chain of bus
 * transactions: a step submits one frame and its callback starts the next, so the run moves on
 * only as replies arrive. start() checks the set-up and takes the gate; the chain then pauses
 * wherever the operator must connect a resistor, until proceed(), or must decide, until answer().
 * Results gather in m_record, whose per-channel write state decides what later steps assume the
 * module holds. The run ends through finish(), and restore() is accepted only after that.
 */
#include "calibration/CalibrationRun.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "app/Numbers.h"
#include "calibration/Calibration.h"
#include "control/BatchGate.h"
#include "link/Frames.h"
#include "messages/CoefficientReadBack.h"
#include "messages/CoefficientWrite.h"
#include "messages/TemperatureRead.h"

namespace calibration {

namespace {

// Temperatures (registers 0..7) and raw counts (8..15) come in one reply, so
// every reading of a reference costs one frame.
constexpr std::uint8_t kAllRegisters = 16;
constexpr int kMaxReadings = 50;

message::temperature_read::Request wholeRead(std::uint8_t station)
{
    return {station, modbus::kReadHoldingRegisters, 0, kAllRegisters};
}

// This word is ambiguous: it can mean that there is no temperature, or be a genuine -0.1 degrees
// C. MinusTenthOrNothing() decides between the two from the raw count.
constexpr int kNoTemperatureWord = 0xFFFF;
// The converter's ends: 65535 is also an open input.
constexpr int kLowestCount = 0;
constexpr int kHighestCounts[] = {65534, 65535};
// How near the count's own temperature must be to -0.1 for 0xFFFF to be -0.1.
constexpr double kMinusTenthReach = 0.5;

// Register `reg` (0..15) of a valid 16-register reply; -1 past its end.
int word(const QByteArray &reply, int reg)
{
    // Three bytes precede the registers, and each register takes two bytes, high byte first.
    // Register 8, the first raw count, is therefore at bytes 19 and 20.
    const qsizetype at = 3 + 2 * reg;
    if (at + 1 >= reply.size())
        return -1;
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise turn negative
    // and spoil the combined value.
    return std::uint8_t(reply[at]) << 8 | std::uint8_t(reply[at + 1]);
}

bool atConverterLimit(int count)
{
    return count == kLowestCount || count == kHighestCounts[0] || count == kHighestCounts[1];
}

// Appends instead of replacing, so a channel that fails at several points keeps all its reasons,
// in the order they arose.
void addProblem(ChannelRecord &c, const QString &text)
{
    c.problem = c.problem.isEmpty() ? text : c.problem + QStringLiteral("；") + text;
}

} // namespace

QString LowPrompt(double ohms)
{
    return QStringLiteral("接入低阻 %1Ω后点击继续").arg(numbers::GeneralText(ohms));
}

QString HighPrompt(double ohms)
{
    return QStringLiteral("接入高阻 %1Ω后点击继续").arg(numbers::GeneralText(ohms));
}

QString CheckPrompt(double ohms)
{
    return QStringLiteral("接入检查电阻 %1Ω后点击继续").arg(numbers::GeneralText(ohms));
}

std::optional<double> MinusTenthOrNothing(int rawCount, const std::optional<parameters::Coefficients> &held,
                                          double referenceCelsius, double grossLimit)
{
    if (!held || rawCount < 0 || atConverterLimit(rawCount))
        return std::nullopt;
    // The module's own arithmetic: ohms from the count, then IEC 60751.
    const double ohms = held->slope / kSlopeScale * rawCount + held->offset / kOffsetScale;
    const std::optional<double> t = iec60751::Celsius(ohms);
    if (!t || std::abs(*t - -0.1) > kMinusTenthReach)
        return std::nullopt;
    // At a 221 ohm reference, about 325 degrees C, a reading of -0.1 is not believed even if the
    // arithmetic agrees. Written as a negated <=, the test also turns away a NaN reference or
    // limit.
    if (!(std::abs(referenceCelsius - -0.1) <= grossLimit))
        return std::nullopt;
    return -0.1;
}

// Looks for signs of a wrong set-up in the as-found errors before anything is written. One test
// finds single channels with gross errors, the other finds channels that are all off by about the
// same amount, which points to the reference and not to the modules' channels. Returns an empty
// text when neither applies.
QString PlausibilityProblem(const RunRecord &run)
{
    QStringList gross;
    QStringList common;
    const double factor = run.setup.grossFactor;
    for (Point p : run.points()) {
        const double t = run.celsius(p);
        const double limit = run.limit(t);
        QList<double> errors;
        for (const ChannelRecord &c : run.channels) {
            // A channel at a converter limit would add a meaningless error, hiding agreement among
            // the others or raising a gross error of its own.
            if (!c.measurable)
                continue;
            const std::optional<double> e = RunRecord::Error(run.found(c, p), t);
            if (!e)
                continue;
            // With a factor of 5 and a limit of 0.3 degrees C, an error counts as gross beyond 1.5
            // in either direction. Gross errors still take part in the common-error test below.
            errors << *e;
            if (std::abs(*e) > factor * limit)
                gross << QStringLiteral("通道%1%2%3 °C").arg(c.channel).arg(PointName(p), ErrorText(e));
        }
        // One or two errors can agree by chance. This also guarantees that the list is not empty
        // when the iterators are dereferenced and the mean is divided below.
        if (errors.size() < 3)
            continue;
        const auto [lo, hi] = std::minmax_element(errors.begin(), errors.end());
        double mean = 0;
        for (double e : errors)
            mean += e;
        // Errors of 2.0, 2.1 and 2.3 have a mean of about 2.13 and a spread of 0.3. The allowed
        // spread is the larger of 0.1 and 0.43, so they count as common if the limit is below
        // 2.13.
        mean /= double(errors.size());
        // Nearly the same: within a tenth of a degree, or a fifth of the error itself.
        if (std::abs(mean) > limit && *hi - *lo <= std::max(0.1, 0.2 * std::abs(mean)))
            common << QStringLiteral("%1约%2 °C").arg(PointName(p), ErrorText(mean));
    }
    QStringList words;
    if (!gross.isEmpty())
        words << QStringLiteral("校前误差超过允差的%1倍：%2").arg(numbers::GeneralText(factor), gross.join(QStringLiteral("，")));
    if (!common.isEmpty())
        words << QStringLiteral("各通道误差几乎相同（%1），请核对参考电阻值与接线").arg(common.join(QStringLiteral("，")));
    return words.join(QStringLiteral("；"));
}

QString ChannelList(const QList<int> &channels)
{
    if (channels.isEmpty())
        return QStringLiteral("无");
    QStringList numbers;
    for (int c : channels)
        numbers << QString::number(c);
    return QStringLiteral("通道") + numbers.join(QStringLiteral("、"));
}

// The gate is optional: without one the run starts unguarded. Channel numbers are 1 to 8 while the
// array index is 0 to 7, and functions taking an index rely on this offset.
CalibrationRun::CalibrationRun(bus::Bus &bus, control::BatchGate *gate, const RunSetup &setup, QObject *parent)
    : QObject(parent), m_bus(bus), m_gate(gate)
{
    m_record.setup = setup;
    for (int i = 0; i < kChannels; ++i)
        m_record.channels[static_cast<std::size_t>(i)].channel = i + 1;
}

// Covers a run destroyed midway, which would otherwise leave the gate taken. After finish() or
// endRestore() m_holdsGate is false, so the gate is not ended twice.
CalibrationRun::~CalibrationRun()
{
    if (m_holdsGate && m_gate)
        m_gate->end(kWizardName);
}

// Lists the steps that proceed() can leave. Step::Confirm also waits for a person but is left out,
// because it needs answer().
bool CalibrationRun::waitingForOperator() const
{
    return m_step == Step::WaitLow || m_step == Step::WaitCheck || m_step == Step::WaitHigh
           || m_step == Step::WaitCheckAgain || m_step == Step::WaitLowAgain;
}

// Restoring does not count as ended, so a second restore() is refused while one is under way.
bool CalibrationRun::ended() const
{
    return m_step == Step::Finished || m_step == Step::Cancelled || m_step == Step::Failed;
}

QList<int> CalibrationRun::channelsIn(WriteState state) const
{
    QList<int> out;
    for (const ChannelRecord &c : m_record.channels)
        if (c.write == state)
            out << c.channel;
    return out;
}

// Returns the reason for a refusal, or an empty text once the run is under way. All checks come
// before the first frame, and a refusal leaves the step at Idle, so start() may be called again.
QString CalibrationRun::start()
{
    if (m_step != Step::Idle)
        return QStringLiteral("校准已经开始");
    const RunSetup &s = m_record.setup;
    if (s.readings < 1 || s.readings > kMaxReadings)
        return QStringLiteral("读数次数应为1-%1").arg(kMaxReadings);
    if (!iec60751::Celsius(s.lowOhms) || !iec60751::Celsius(s.highOhms))
        return QStringLiteral("参考电阻应在%1Ω到%2Ω之间")
            .arg(numbers::GeneralText(std::round(iec60751::Ohms(iec60751::kLowestCelsius) * 100) / 100),
                 numbers::GeneralText(std::round(iec60751::Ohms(iec60751::kHighestCelsius) * 100) / 100));
    // The new slope comes from the difference between the two references, so they must differ and
    // be in this order.
    if (!(s.highOhms > s.lowOhms))
        return QStringLiteral("高阻应大于低阻");
    // The check resistor only has to be within the IEC 60751 range; it need not lie between the
    // low and high references, as no line is fitted through it.
    if (s.hasCheck() && !iec60751::Celsius(s.checkOhms))
        return QStringLiteral("检查电阻应在%1Ω到%2Ω之间")
            .arg(numbers::GeneralText(std::round(iec60751::Ohms(iec60751::kLowestCelsius) * 100) / 100),
                 numbers::GeneralText(std::round(iec60751::Ohms(iec60751::kHighestCelsius) * 100) / 100));
    // A factor below 1 would call errors gross that are within tolerance. The negated comparison
    // also rejects NaN.
    if (!(s.grossFactor >= 1))
        return QStringLiteral("粗大误差限应不小于允差的1倍");
    // A tolerance may apply to part of the temperature range only. Checking every point here
    // avoids finding out after the operator has connected resistors that a reading cannot be
    // judged.
    for (Point p : m_record.points()) {
        const double t = m_record.celsius(p);
        if (!s.tolerance.covers(t))
            return QStringLiteral("%1只适用于%2，%3点约%4 °C超出其范围，请选择其他允差")
                .arg(s.tolerance.text(), s.tolerance.rangeText(), PointName(p), QString::number(t, 'f', 1));
    }
    // Taken last, so a refused set-up never holds the gate. From here on finish() or the
    // destructor has to release it.
    if (m_gate) {
        const QString refusal = m_gate->tryStart(kWizardName);
        if (!refusal.isEmpty())
            return refusal;
        m_holdsGate = true;
    }
    setStep(Step::ReadingOld);
    emit progress(QStringLiteral("读取原系数…"));
    readOld(0);
    return {};
}

// Ignored unless the run waits for a resistor. The step changes before the readings begin, so a
// second click finds no waiting step and cannot start the same readings twice.
void CalibrationRun::proceed()
{
    switch (m_step) {
    case Step::WaitLow:
        setStep(Step::AsFoundLow);
        beginReadings(Phase::FoundLow);
        break;
    case Step::WaitCheck:
        setStep(Step::AsFoundCheck);
        beginReadings(Phase::FoundCheck);
        break;
    case Step::WaitHigh:
        setStep(Step::AsFoundHigh);
        beginReadings(Phase::FoundHigh);
        break;
    case Step::WaitCheckAgain:
        setStep(Step::AsLeftCheck);
        beginReadings(Phase::LeftCheck);
        break;
    case Step::WaitLowAgain:
        setStep(Step::AsLeftLow);
        beginReadings(Phase::LeftLow);
        break;
    default:
        break;
    }
}

void CalibrationRun::answer(Answer a)
{
    if (m_step != Step::Confirm)
        return;
    switch (a) {
    case Answer::Adjust:
        startAdjusting();
        break;
    case Answer::VerifyOnly:
        // Must be set before finish(), which works out the verdicts: for a verification they rest
        // on the as-found readings, as there will be no as-left ones.
        m_record.verifyOnly = true;
        finish(Step::Finished);
        break;
    case Answer::Cancel:
        finish(Step::Cancelled);
        break;
    }
}

// With a frame in flight the run cannot end yet, since its reply will still arrive. The flag is
// set, and the callback or the next step ends the run. If nothing is pending, as while waiting for
// the operator, it ends at once. A restore cannot be cancelled.
void CalibrationRun::cancel()
{
    if (ended() || m_step == Step::Idle || m_step == Step::Restoring)
        return;
    m_cancelRequested = true;
    if (!m_pending)
        finish(Step::Cancelled);
    else
        emit progress(QStringLiteral("正在取消…"));
}

void CalibrationRun::setStep(Step step)
{
    m_step = step;
    emit stepChanged(step);
}

// Sends one frame and counts it, retries included. Only one transaction may be outstanding, as
// m_pending is a single flag that cancel() relies on.
void CalibrationRun::submit(const bus::Transaction &t, std::function<void(const bus::Result &)> next)
{
    m_pending = true;
    // Coefficient writes and read-backs share a function code, so the frame length tells them
    // apart: a write is 10 bytes.
    const bool write = t.frame.size() == 10;
    if (std::uint8_t(t.frame.at(1)) == modbus::kCoefficientFunction)
        ++(write ? m_traffic.writes : m_traffic.readBacks);
    else
        ++m_traffic.reads;
    m_bus.submit(t, this, [this, next = std::move(next)](const bus::Result &r) {
        // Cleared before the continuation runs, because that usually submits the next frame and
        // sets the flag again. The other order would erase the new frame's mark.
        m_pending = false;
        next(r);
    });
}

// Handles a transaction that brought no usable answer. True means the run has already been
// retried, cancelled or failed here, so the caller must return at once. False means the module
// answered, possibly with an exception, which the caller still has to deal with.
bool CalibrationRun::missed(const bus::Result &r, const std::function<void()> &retry)
{
    if (r.valid() || r.outcome == bus::Outcome::Exception) {
        m_misses = 0;
        return false;
    }
    // Checked before the retry, so a cancelled run does not go on repeating frames to a silent
    // module.
    if (m_cancelRequested) {
        finish(Step::Cancelled);
        return true;
    }
    // Counts misses in a row, since any answer resets the counter. The miss that reaches kAttempts
    // ends the run.
    if (++m_misses < kAttempts) {
        retry();
        return true;
    }
    fail(QStringLiteral("模块不再应答（%1）").arg(bus::FailureText(r)));
    return true;
}

// ---- the stored coefficients ------------------------------------------------------

void CalibrationRun::readOld(int index)
{
    // Reads one channel per call and calls itself from the callback, so frames go out one after
    // another. An index equal to kChannels means that all channels are done.
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    if (index == kChannels) {
        setStep(Step::WaitLow);
        emit prompt(LowPrompt(m_record.setup.lowOhms));
        return;
    }
    const auto channel = static_cast<std::uint8_t>(index + 1);
    submit(bus::Request(message::coefficient_read::Frame(m_record.setup.station, channel)),
           [this, index](const bus::Result &r) {
               if (missed(r, [this, index] { readOld(index); }))
                   return;
               ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
               // An exception concerns this channel only and the run continues. Its old
               // coefficients stay empty, so they cannot be restored later and an as-found 0xFFFF
               // cannot be resolved to -0.1.
               if (r.valid())
                   c.oldCoefficients = message::coefficient_read::Decode(r.reply);
               else
                   addProblem(c, QStringLiteral("原系数读取：%1").arg(bus::FailureText(r)));
               emit channelChanged(index + 1);
               readOld(index + 1);
           });
}

// ---- readings at a reference ------------------------------------------------------

void CalibrationRun::beginReadings(Phase phase)
{
    m_phase = phase;
    m_readingsDone = 0;
    m_tempSum.fill(0);
    m_tempSquares.fill(0);
    // -1 stands for no limit seen; 0 would not do, because a count of 0 is itself a converter
    // limit.
    m_atLimit.fill(-1);
    m_tempCount.fill(0);
    m_rawSum.fill(0);
    m_rawCount.fill(0);
    readOnce();
}

void CalibrationRun::readOnce()
{
    // Also serves as the retry after a miss. m_readingsDone has not moved by then, so a lost reply
    // is read again and does not shorten the average.
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    // Indexed by the numeric value of Phase, so these texts must stay in the order in which the
    // phases are declared.
    static const QString kNames[] = {QStringLiteral("校前读数（低阻）"),   QStringLiteral("校前读数（检查点）"),
                                     QStringLiteral("校前读数（高阻）"),   QStringLiteral("校后读数（高阻）"),
                                     QStringLiteral("校后读数（检查点）"), QStringLiteral("校后读数（低阻）")};
    emit progress(QStringLiteral("%1 %2/%3")
                      .arg(kNames[static_cast<int>(m_phase)])
                      .arg(m_readingsDone + 1)
                      .arg(m_record.setup.readings));
    const QByteArray frame = message::temperature_read::Frame(wholeRead(m_record.setup.station));
    submit(bus::RegisterRead(frame), [this](const bus::Result &r) { onReading(r); });
}

// Adds one reply, holding temperatures and counts of all channels, to the sums. An exception here
// ends the whole run, unlike one for a single channel's coefficients.
void CalibrationRun::onReading(const bus::Result &r)
{
    if (missed(r, [this] { readOnce(); }))
        return;
    if (!r.valid())
        return fail(QStringLiteral("读数时模块%1").arg(bus::FailureText(r)));
    const auto request = wholeRead(m_record.setup.station);
    const message::temperature_read::Decoded d = message::temperature_read::Decode(r.reply, request, QLocale::c());
    const double reference = phaseCelsius();
    const double grossLimit = m_record.setup.grossFactor * m_record.limit(reference);
    for (int i = 0; i < kChannels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const int count = word(r.reply, kChannels + i);
        std::optional<double> temp = d.byChannel[k];
        // The fallback applies only where decoding gave nothing and the word is exactly 0xFFFF.
        // Other missing temperatures stay missing.
        if (!temp && word(r.reply, i) == kNoTemperatureWord)
            temp = MinusTenthOrNothing(count, held(m_record.channels[k]), reference, grossLimit);
        if (temp) {
            m_tempSum[k] += *temp;
            m_tempSquares[k] += *temp * *temp;
            ++m_tempCount[k];
        }
        // A count at a limit is kept out of the raw sum, so the channel falls short of the full
        // number and gets no raw mean. One such reading is enough to mark the channel for this
        // point.
        if (count >= 0 && atConverterLimit(count))
            m_atLimit[k] = count;
        else if (count >= 0) {
            m_rawSum[k] += count;
            ++m_rawCount[k];
        }
    }
    if (++m_readingsDone < m_record.setup.readings)
        return readOnce();
    endReadings();
}

// Gives the coefficients the module is using in the current phase: the old ones before adjustment,
// and afterwards whatever the write state supports. For an unconfirmed write neither set can be
// relied on, so it returns nothing and 0xFFFF stays without a temperature.
std::optional<parameters::Coefficients> CalibrationRun::held(const ChannelRecord &c) const
{
    switch (m_phase) {
    case Phase::FoundLow:
    case Phase::FoundCheck:
    case Phase::FoundHigh:
        return c.oldCoefficients;
    default:
        break;
    }
    switch (c.write) {
    case WriteState::Confirmed: return c.newCoefficients;
    case WriteState::NotSent:
    case WriteState::Refused:
    case WriteState::Kept: return c.oldCoefficients;
    case WriteState::Unconfirmed: break;
    }
    return std::nullopt;
}

double CalibrationRun::phaseCelsius() const
{
    switch (m_phase) {
    case Phase::FoundLow:
    case Phase::LeftLow: return m_record.lowCelsius();
    case Phase::FoundHigh:
    case Phase::LeftHigh: return m_record.highCelsius();
    case Phase::FoundCheck:
    case Phase::LeftCheck: return m_record.checkCelsius();
    }
    return std::nan("");
}

// Turns the sums into means and spreads, stores them under the current phase and moves the run on.
// The problem texts are added here, once per point, and not for each reading.
void CalibrationRun::endReadings()
{
    const int n = m_record.setup.readings;
    const bool found = m_phase == Phase::FoundLow || m_phase == Phase::FoundCheck || m_phase == Phase::FoundHigh;
    const Point point = m_phase == Phase::FoundLow || m_phase == Phase::LeftLow     ? Point::Low
                        : m_phase == Phase::FoundHigh || m_phase == Phase::LeftHigh ? Point::High
                                                                                    : Point::Check;
    for (int i = 0; i < kChannels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        ChannelRecord &c = m_record.channels[k];
        // A mean of fewer readings than asked would pass for one of all of them.
        const std::optional<double> temp =
            m_tempCount[k] == n ? std::optional<double>(m_tempSum[k] / n) : std::nullopt;
        const std::optional<double> raw = m_rawCount[k] == n ? std::optional<double>(m_rawSum[k] / n) : std::nullopt;
        // Sample deviation from the running sums. Readings 0.1, 0.2 and 0.3 give squares of 0.14
        // and a mean of 0.2, so (0.14 - 3 * 0.04) / 2 = 0.01 and the result is 0.1. Rounding can
        // push the difference slightly below zero for equal readings; max() keeps the root from
        // becoming NaN. A single reading has no spread and gives 0.
        const double sd = temp && n > 1 ? std::sqrt(std::max(0.0, (m_tempSquares[k] - n * *temp * *temp) / (n - 1)))
                                        : 0.0;
        const QString where = (found ? QStringLiteral("校前") : QStringLiteral("校后")) + PointName(point);
        // Comes first because it explains the other gaps. Nothing sets measurable back to true, so
        // a limit seen at one point holds for the rest of the run.
        if (m_atLimit[k] >= 0) {
            // Whatever the module shows, it cannot tell this reference from a larger or smaller one.
            c.measurable = false;
            addProblem(c, m_atLimit[k] == kHighestCounts[1]
                              ? QStringLiteral("%1无温度读数（输入开路或转换器在极限（65535）），该通道无法测量").arg(where)
                              : QStringLiteral("%1转换器在极限（%2），该通道无法测量").arg(where).arg(m_atLimit[k]));
        } else if (!temp) {
            addProblem(c, QStringLiteral("%1无温度读数").arg(where));
        } else if (found && !raw) {
            // Raw counts matter only as found, where the new coefficients are computed from them.
            addProblem(c, QStringLiteral("%1无原始读数").arg(where));
        }
        // Raw means are kept at the low and high references only, the two points the line is
        // fitted through.
        switch (m_phase) {
        case Phase::FoundLow: c.foundLow = temp; c.rawLow = raw; c.sdFoundLow = sd; break;
        case Phase::FoundCheck: c.foundCheck = temp; c.sdFoundCheck = sd; break;
        case Phase::FoundHigh: c.foundHigh = temp; c.rawHigh = raw; c.sdFoundHigh = sd; break;
        case Phase::LeftHigh: c.leftHigh = temp; c.sdLeftHigh = sd; break;
        case Phase::LeftCheck: c.leftCheck = temp; c.sdLeftCheck = sd; break;
        case Phase::LeftLow: c.leftLow = temp; c.sdLeftLow = sd; break;
        }
        emit channelChanged(i + 1);
    }
    const RunSetup &s = m_record.setup;
    // The order is low, check, high as found and then high, check, low as left. The high resistor
    // therefore stays connected while coefficients are written, and the operator changes as few
    // connections as possible.
    switch (m_phase) {
    case Phase::FoundLow:
        if (s.hasCheck()) {
            setStep(Step::WaitCheck);
            emit prompt(CheckPrompt(s.checkOhms));
        } else {
            setStep(Step::WaitHigh);
            emit prompt(HighPrompt(s.highOhms));
        }
        break;
    case Phase::FoundCheck:
        setStep(Step::WaitHigh);
        emit prompt(HighPrompt(s.highOhms));
        break;
    case Phase::FoundHigh:
        afterFound();
        break;
    case Phase::LeftHigh:
        if (s.hasCheck()) {
            setStep(Step::WaitCheckAgain);
            emit prompt(CheckPrompt(s.checkOhms));
        } else {
            setStep(Step::WaitLowAgain);
            emit prompt(LowPrompt(s.lowOhms));
        }
        break;
    case Phase::LeftCheck:
        setStep(Step::WaitLowAgain);
        emit prompt(LowPrompt(s.lowOhms));
        break;
    case Phase::LeftLow:
        finish(Step::Finished);
        break;
    }
}

// Reached with the as-found readings complete and nothing written yet, the last point at which
// stopping leaves the module unchanged. A verification ends here without a question.
void CalibrationRun::afterFound()
{
    if (m_record.setup.adjust == AdjustMode::None) {
        m_record.verifyOnly = true;
        return finish(Step::Finished);
    }
    const QString problem = PlausibilityProblem(m_record);
    if (!problem.isEmpty()) {
        setStep(Step::Confirm);
        emit question(problem + QStringLiteral("。尚未写入任何系数：仍然调整、仅校验不写入，还是取消？"));
        return;
    }
    startAdjusting();
}

void CalibrationRun::startAdjusting()
{
    setStep(Step::Adjusting);
    adjust(0);
}

// ---- new coefficients -------------------------------------------------------------

void CalibrationRun::adjust(int index)
{
    // Handles one channel per call, either skipping it or handing over to writeCoefficient(),
    // whose callbacks come back with the next index.
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    if (index == kChannels) {
        // No prompt is needed, since the high reference is still connected from the as-found
        // readings.
        setStep(Step::AsLeftHigh);
        beginReadings(Phase::LeftHigh);
        return;
    }
    ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
    emit progress(QStringLiteral("写入通道%1系数…").arg(c.channel));
    const RunSetup &s = m_record.setup;
    if (s.adjust == AdjustMode::OutOfTolerance && m_record.foundPass(c)) {
        c.write = WriteState::Kept;
        emit channelChanged(c.channel);
        return adjust(index + 1);
    }
    // Both raw means are needed to fit the line, so a channel lacking either keeps its old
    // coefficients. The reason was already noted in endReadings().
    if (!c.measurable || !c.rawLow || !c.rawHigh) {
        c.write = WriteState::Refused;
        emit channelChanged(c.channel);
        return adjust(index + 1);
    }
    // The page's arithmetic, with the references as entered.
    const Computation computed = Compute(s.highOhms, s.lowOhms, *c.rawLow, *c.rawHigh);
    // The coefficients come as text and are read back as whole numbers within the accepted range.
    // If the computation failed, its text is not read, and NotNumber keeps the value from being
    // used.
    const WholeValue slope = computed.problem == ComputeProblem::None
                                 ? ReadWhole(computed.coefficients.slopeText, 0, kMaxCoefficient)
                                 : WholeValue{WholeProblem::NotNumber, 0};
    const WholeValue offset = computed.problem == ComputeProblem::None
                                  ? ReadWhole(computed.coefficients.offsetText, 0, kMaxCoefficient)
                                  : WholeValue{WholeProblem::NotNumber, 0};
    // Must be tested first: after a failed computation slope.problem is set as well, and the
    // channel would be reported as having a slope out of range.
    if (computed.problem == ComputeProblem::SpanNotPositive) {
        addProblem(c, QStringLiteral("高阻与低阻的原始读数之差不大于0，无法计算"));
    } else if (slope.problem != WholeProblem::None) {
        addProblem(c, QStringLiteral("斜率%1超出0-%2，模块无法保存")
                          .arg(computed.coefficients.slopeText)
                          .arg(kMaxCoefficient));
    } else if (offset.problem != WholeProblem::None) {
        addProblem(c, QStringLiteral("偏移量%1超出0-%2，模块无法保存")
                          .arg(computed.coefficients.offsetText)
                          .arg(kMaxCoefficient));
    } else {
        // Set only once both values fit, so a slope is never sent whose offset could not follow.
        c.newCoefficients = parameters::Coefficients{std::uint32_t(slope.value), std::uint32_t(offset.value)};
        return writeCoefficient(index, kSelectSlope);
    }
    c.write = WriteState::Refused;
    emit channelChanged(c.channel);
    adjust(index + 1);
}

// Sends the slope, then the offset, then goes to readBack(). Cancelling between these frames
// leaves the channel Unconfirmed, because the module may hold a new slope with an old offset.
void CalibrationRun::writeCoefficient(int index, std::uint8_t selector)
{
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
    const std::uint32_t value = selector == kSelectSlope ? c.newCoefficients->slope : c.newCoefficients->offset;
    // From the first frame on, only the module's echo and read-back can tell
    // what it holds.
    c.write = WriteState::Unconfirmed;
    const QByteArray frame =
        message::coefficient_write::Frame(m_record.setup.station, selector, std::uint8_t(c.channel), value);
    submit(bus::Request(frame), [this, index, selector](const bus::Result &r) {
        if (missed(r, [this, index, selector] { writeCoefficient(index, selector); }))
            return;
        ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
        // The module answered with an exception. The channel stays Unconfirmed, the rest of its
        // sequence is dropped, and the run goes on with the next channel.
        if (!r.valid()) {
            addProblem(c, QStringLiteral("写%1：%2").arg(CoefficientName(selector), bus::FailureText(r)));
            emit channelChanged(c.channel);
            return adjust(index + 1);
        }
        if (selector == kSelectSlope)
            return writeCoefficient(index, kSelectOffset);
        readBack(index);
    });
}

// The only place where a channel becomes Confirmed, and only if the stored pair equals the one
// written. A reply that cannot be decoded compares as different and is shown as 0/0.
void CalibrationRun::readBack(int index)
{
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
    submit(bus::Request(message::coefficient_read::Frame(m_record.setup.station, std::uint8_t(c.channel))),
           [this, index](const bus::Result &r) {
               if (missed(r, [this, index] { readBack(index); }))
                   return;
               ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
               const std::optional<parameters::Coefficients> stored =
                   r.valid() ? message::coefficient_read::Decode(r.reply) : std::nullopt;
               if (!r.valid())
                   addProblem(c, QStringLiteral("回读：%1").arg(bus::FailureText(r)));
               else if (stored != c.newCoefficients)
                   addProblem(c, QStringLiteral("回读值%1/%2与写入值不符")
                                     .arg(stored ? stored->slope : 0)
                                     .arg(stored ? stored->offset : 0));
               else
                   c.write = WriteState::Confirmed;
               emit channelChanged(c.channel);
               adjust(index + 1);
           });
}

// ---- the end ----------------------------------------------------------------------

void CalibrationRun::fail(const QString &why)
{
    // Set before finish(), which uses it as the reason for a failed run and then replaces it with
    // the full summary.
    m_summary = why;
    finish(Step::Failed);
}

// Closes the run, composes the summary and releases the gate. Calls after the run has ended are
// ignored, so cancelling and failing cannot close it twice.
void CalibrationRun::finish(Step step)
{
    if (ended())
        return;
    QStringList words;
    if (step == Step::Finished) {
        QList<int> failing;
        for (const ChannelRecord &c : m_record.channels)
            if (!m_record.pass(c))
                failing << c.channel;
        const QString what = m_record.verifyOnly ? QStringLiteral("校验完成（未写入系数）") : QStringLiteral("校准完成");
        words << (failing.isEmpty() ? QStringLiteral("%1，全部通道合格。").arg(what)
                                    : QStringLiteral("%1，不合格：%2。").arg(what, ChannelList(failing)));
    } else {
        const QString why = step == Step::Cancelled ? QStringLiteral("已取消") : m_summary;
        // Marks the record as incomplete, which keeps every channel from passing whatever was read
        // so far.
        m_record.incomplete = why;
        words << why + QStringLiteral("。");
    }
    const QList<int> unconfirmed = channelsIn(WriteState::Unconfirmed);
    // After an early end, or with any write in doubt, the operator must learn which channels hold
    // which coefficients. A complete run without doubtful writes needs no such list.
    if (step != Step::Finished || !unconfirmed.isEmpty()) {
        QList<int> kept = channelsIn(WriteState::NotSent) + channelsIn(WriteState::Refused) + channelsIn(WriteState::Kept);
        // The lists are joined by state, so channels 7 and 8 not sent, 3 refused and 1 kept would
        // otherwise appear as 7, 8, 3, 1.
        std::sort(kept.begin(), kept.end());
        words << QStringLiteral("已写入并确认：%1；保留原系数：%2")
                     .arg(ChannelList(channelsIn(WriteState::Confirmed)), ChannelList(kept));
        if (!unconfirmed.isEmpty())
            words << QStringLiteral("；已发送但未确认（状态不明，请重新校准）：%1").arg(ChannelList(unconfirmed));
        words << QStringLiteral("。");
    }
    m_summary = words.join(QString());
    // Released before the signals, so that a slot reacting to finished() can call restore(), which
    // has to take the gate again.
    if (m_holdsGate && m_gate)
        m_gate->end(kWizardName);
    m_holdsGate = false;
    // Remembered because a restore changes m_step, and endRestore() must return to how the run
    // ended.
    m_endedAs = step;
    setStep(step);
    emit finished();
}

// ---- the as-found coefficients back ------------------------------------------------

QString CalibrationRun::restore()
{
    if (!ended())
        return QStringLiteral("校准尚未结束");
    bool any = false;
    // Only channels that were sent something and whose old coefficients were read qualify.
    // Unconfirmed ones are included, since the module may have taken the new values.
    for (const ChannelRecord &c : m_record.channels)
        any = any || ((c.write == WriteState::Confirmed || c.write == WriteState::Unconfirmed) && c.oldCoefficients);
    if (!any)
        return QStringLiteral("没有已写入的通道可恢复");
    if (m_gate) {
        const QString refusal = m_gate->tryStart(kWizardName);
        if (!refusal.isEmpty())
            return refusal;
        m_holdsGate = true;
    }
    // A run that failed on silence leaves the counter at kAttempts. Without the reset, the first
    // miss would end the restore without a retry.
    m_misses = 0;
    m_cancelRequested = false;
    setStep(Step::Restoring);
    restoreChannel(0, kSelectSlope);
    return {};
}

// stage: kSelectSlope, kSelectOffset, then 0 for the read-back.
void CalibrationRun::restoreChannel(int index, int stage)
{
    // Runs three stages per channel, slope, offset and read-back, with the stage passed along by
    // the callbacks. Channels that were not written, or have no old coefficients, are skipped.
    if (index == kChannels)
        return endRestore({});
    ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
    if ((c.write != WriteState::Confirmed && c.write != WriteState::Unconfirmed) || !c.oldCoefficients)
        return restoreChannel(index + 1, kSelectSlope);
    emit progress(QStringLiteral("恢复通道%1原系数…").arg(c.channel));
    // Set before anything is sent and replaced only after a matching read-back, so an interruption
    // at any stage leaves the channel reported as unconfirmed.
    c.restore = RestoreState::Unconfirmed;
    const std::uint8_t channel = std::uint8_t(c.channel);
    const QByteArray frame =
        stage == 0 ? message::coefficient_read::Frame(m_record.setup.station, channel)
                   : message::coefficient_write::Frame(m_record.setup.station, std::uint8_t(stage), channel,
                                                       stage == kSelectSlope ? c.oldCoefficients->slope
                                                                             : c.oldCoefficients->offset);
    submit(bus::Request(frame), [this, index, stage](const bus::Result &r) {
        ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
        // missed() is not used here, because it would end in finish() and record trouble during
        // the restore as the outcome of the run itself.
        if (!r.valid() && r.outcome != bus::Outcome::Exception) {
            if (++m_misses < kAttempts)
                return restoreChannel(index, stage);
            emit channelChanged(c.channel);
            return endRestore(QStringLiteral("模块不再应答（%1）").arg(bus::FailureText(r)));
        }
        m_misses = 0;
        // An exception gives up on this channel only; the following ones are still restored.
        if (!r.valid()) {
            addProblem(c, QStringLiteral("恢复原系数：%1").arg(bus::FailureText(r)));
            emit channelChanged(c.channel);
            return restoreChannel(index + 1, kSelectSlope);
        }
        if (stage == kSelectSlope)
            return restoreChannel(index, kSelectOffset);
        if (stage == kSelectOffset)
            return restoreChannel(index, 0);
        if (message::coefficient_read::Decode(r.reply) == c.oldCoefficients)
            c.restore = RestoreState::Restored;
        else
            addProblem(c, QStringLiteral("恢复原系数后回读不符"));
        emit channelChanged(c.channel);
        restoreChannel(index + 1, kSelectSlope);
    });
}

void CalibrationRun::endRestore(const QString &why)
{
    // Channels the restore did not touch have RestoreState::None and appear in neither list.
    QList<int> done, open;
    for (const ChannelRecord &c : m_record.channels) {
        if (c.restore == RestoreState::Restored)
            done << c.channel;
        else if (c.restore == RestoreState::Unconfirmed)
            open << c.channel;
    }
    m_summary = (why.isEmpty() ? QString() : why + QStringLiteral("。"))
                + QStringLiteral("已恢复原系数并确认：%1；未确认：%2。").arg(ChannelList(done), ChannelList(open));
    if (m_holdsGate && m_gate)
        m_gate->end(kWizardName);
    m_holdsGate = false;
    // Returns to the run's own final step, so ended() holds again and restore() can be repeated.
    // The write states are unchanged, so the same channels still qualify.
    setStep(m_endedAs);
    emit restored();
}

} // namespace calibration

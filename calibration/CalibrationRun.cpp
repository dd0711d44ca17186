#include "calibration/CalibrationRun.h"

#include <QLocale>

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

// Raw count of channel index 0..7 from a valid 16-register reply; nullopt for an open input.
std::optional<double> rawCount(const QByteArray &reply, int index)
{
    const qsizetype at = 3 + 2 * (kChannels + index);
    if (at + 1 >= reply.size())
        return std::nullopt;
    const int word = std::uint8_t(reply[at]) << 8 | std::uint8_t(reply[at + 1]);
    return word == 0xFFFF ? std::nullopt : std::optional<double>(word);
}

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

QString ChannelList(const QList<int> &channels)
{
    if (channels.isEmpty())
        return QStringLiteral("无");
    QStringList numbers;
    for (int c : channels)
        numbers << QString::number(c);
    return QStringLiteral("通道") + numbers.join(QStringLiteral("、"));
}

CalibrationRun::CalibrationRun(bus::Bus &bus, control::BatchGate *gate, const RunSetup &setup, QObject *parent)
    : QObject(parent), m_bus(bus), m_gate(gate)
{
    m_record.setup = setup;
    for (int i = 0; i < kChannels; ++i)
        m_record.channels[static_cast<std::size_t>(i)].channel = i + 1;
}

CalibrationRun::~CalibrationRun()
{
    if (m_holdsGate && m_gate)
        m_gate->end(kWizardName);
}

bool CalibrationRun::waitingForOperator() const
{
    return m_step == Step::WaitLow || m_step == Step::WaitHigh || m_step == Step::WaitLowAgain;
}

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
    if (!(s.highOhms > s.lowOhms))
        return QStringLiteral("高阻应大于低阻");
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

void CalibrationRun::proceed()
{
    switch (m_step) {
    case Step::WaitLow:
        setStep(Step::AsFoundLow);
        beginReadings(Phase::FoundLow);
        break;
    case Step::WaitHigh:
        setStep(Step::AsFoundHigh);
        beginReadings(Phase::FoundHigh);
        break;
    case Step::WaitLowAgain:
        setStep(Step::AsLeftLow);
        beginReadings(Phase::LeftLow);
        break;
    default:
        break;
    }
}

void CalibrationRun::cancel()
{
    if (ended() || m_step == Step::Idle)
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

void CalibrationRun::submit(const bus::Transaction &t, std::function<void(const bus::Result &)> next)
{
    m_pending = true;
    const bool write = t.frame.size() == 10;
    if (std::uint8_t(t.frame.at(1)) == modbus::kCoefficientFunction)
        ++(write ? m_traffic.writes : m_traffic.readBacks);
    else
        ++m_traffic.reads;
    m_bus.submit(t, this, [this, next = std::move(next)](const bus::Result &r) {
        m_pending = false;
        next(r);
    });
}

bool CalibrationRun::missed(const bus::Result &r, const std::function<void()> &retry)
{
    if (r.valid() || r.outcome == bus::Outcome::Exception) {
        m_misses = 0;
        return false;
    }
    if (m_cancelRequested) {
        finish(Step::Cancelled);
        return true;
    }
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
    m_tempCount.fill(0);
    m_rawSum.fill(0);
    m_rawCount.fill(0);
    readOnce();
}

void CalibrationRun::readOnce()
{
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    static const QString kNames[] = {QStringLiteral("校前读数（低阻）"), QStringLiteral("校前读数（高阻）"),
                                     QStringLiteral("校后读数（高阻）"), QStringLiteral("校后读数（低阻）")};
    emit progress(QStringLiteral("%1 %2/%3")
                      .arg(kNames[static_cast<int>(m_phase)])
                      .arg(m_readingsDone + 1)
                      .arg(m_record.setup.readings));
    const QByteArray frame = message::temperature_read::Frame(wholeRead(m_record.setup.station));
    submit(bus::RegisterRead(frame), [this](const bus::Result &r) { onReading(r); });
}

void CalibrationRun::onReading(const bus::Result &r)
{
    if (missed(r, [this] { readOnce(); }))
        return;
    if (!r.valid())
        return fail(QStringLiteral("读数时模块%1").arg(bus::FailureText(r)));
    const auto request = wholeRead(m_record.setup.station);
    const message::temperature_read::Decoded d = message::temperature_read::Decode(r.reply, request, QLocale::c());
    for (int i = 0; i < kChannels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (d.byChannel[k]) {
            m_tempSum[k] += *d.byChannel[k];
            ++m_tempCount[k];
        }
        if (const std::optional<double> raw = rawCount(r.reply, i)) {
            m_rawSum[k] += *raw;
            ++m_rawCount[k];
        }
    }
    if (++m_readingsDone < m_record.setup.readings)
        return readOnce();
    endReadings();
}

void CalibrationRun::endReadings()
{
    const int n = m_record.setup.readings;
    const bool low = m_phase == Phase::FoundLow || m_phase == Phase::LeftLow;
    const bool found = m_phase == Phase::FoundLow || m_phase == Phase::FoundHigh;
    for (int i = 0; i < kChannels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        ChannelRecord &c = m_record.channels[k];
        // A mean of fewer readings than asked would pass for one of all of them.
        const std::optional<double> temp =
            m_tempCount[k] == n ? std::optional<double>(m_tempSum[k] / n) : std::nullopt;
        const std::optional<double> raw = m_rawCount[k] == n ? std::optional<double>(m_rawSum[k] / n) : std::nullopt;
        const QString where = QStringLiteral("%1%2").arg(found ? QStringLiteral("校前") : QStringLiteral("校后"),
                                                         low ? QStringLiteral("低阻") : QStringLiteral("高阻"));
        if (!temp)
            addProblem(c, QStringLiteral("%1无温度读数").arg(where));
        if (found && !raw)
            addProblem(c, QStringLiteral("%1无原始读数").arg(where));
        switch (m_phase) {
        case Phase::FoundLow: c.foundLow = temp; c.rawLow = raw; break;
        case Phase::FoundHigh: c.foundHigh = temp; c.rawHigh = raw; break;
        case Phase::LeftHigh: c.leftHigh = temp; break;
        case Phase::LeftLow: c.leftLow = temp; break;
        }
        emit channelChanged(i + 1);
    }
    switch (m_phase) {
    case Phase::FoundLow:
        setStep(Step::WaitHigh);
        emit prompt(HighPrompt(m_record.setup.highOhms));
        break;
    case Phase::FoundHigh:
        setStep(Step::Adjusting);
        adjust(0);
        break;
    case Phase::LeftHigh:
        setStep(Step::WaitLowAgain);
        emit prompt(LowPrompt(m_record.setup.lowOhms));
        break;
    case Phase::LeftLow:
        finish(Step::Finished);
        break;
    }
}

// ---- new coefficients -------------------------------------------------------------

void CalibrationRun::adjust(int index)
{
    if (m_cancelRequested)
        return finish(Step::Cancelled);
    if (index == kChannels) {
        setStep(Step::AsLeftHigh);
        beginReadings(Phase::LeftHigh);
        return;
    }
    ChannelRecord &c = m_record.channels[static_cast<std::size_t>(index)];
    emit progress(QStringLiteral("写入通道%1系数…").arg(c.channel));
    const RunSetup &s = m_record.setup;
    if (!c.rawLow || !c.rawHigh) {
        c.write = WriteState::Refused;
        emit channelChanged(c.channel);
        return adjust(index + 1);
    }
    // The page's arithmetic, with the references as entered.
    const Computation computed = Compute(s.highOhms, s.lowOhms, *c.rawLow, *c.rawHigh);
    const WholeValue slope = computed.problem == ComputeProblem::None
                                 ? ReadWhole(computed.coefficients.slopeText, 0, kMaxCoefficient)
                                 : WholeValue{WholeProblem::NotNumber, 0};
    const WholeValue offset = computed.problem == ComputeProblem::None
                                  ? ReadWhole(computed.coefficients.offsetText, 0, kMaxCoefficient)
                                  : WholeValue{WholeProblem::NotNumber, 0};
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
        c.newCoefficients = parameters::Coefficients{std::uint32_t(slope.value), std::uint32_t(offset.value)};
        return writeCoefficient(index, kSelectSlope);
    }
    c.write = WriteState::Refused;
    emit channelChanged(c.channel);
    adjust(index + 1);
}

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
    m_summary = why;
    finish(Step::Failed);
}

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
        words << (failing.isEmpty() ? QStringLiteral("校准完成，全部通道合格。")
                                    : QStringLiteral("校准完成，不合格：%1。").arg(ChannelList(failing)));
    } else {
        words << (step == Step::Cancelled ? QStringLiteral("已取消。") : m_summary + QStringLiteral("。"));
    }
    const QList<int> unconfirmed = channelsIn(WriteState::Unconfirmed);
    if (step != Step::Finished || !unconfirmed.isEmpty()) {
        QList<int> kept = channelsIn(WriteState::NotSent) + channelsIn(WriteState::Refused);
        std::sort(kept.begin(), kept.end());
        words << QStringLiteral("已写入并确认：%1；保留原系数：%2")
                     .arg(ChannelList(channelsIn(WriteState::Confirmed)), ChannelList(kept));
        if (!unconfirmed.isEmpty())
            words << QStringLiteral("；已发送但未确认（状态不明，请重新校准）：%1").arg(ChannelList(unconfirmed));
        words << QStringLiteral("。");
    }
    m_summary = words.join(QString());
    if (m_holdsGate && m_gate)
        m_gate->end(kWizardName);
    m_holdsGate = false;
    setStep(step);
    emit finished();
}

} // namespace calibration

#include "logger/Poller.h"

#include "acquisition/Temperatures.h"
#include "link/Frames.h"

#include <algorithm>

namespace logger {

namespace {
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 2 * acquisition::kBoxes + 5;
constexpr double kBitsPerByte = 11.0;
// A module answers within a few milliseconds of the request's last byte.
constexpr double kTurnAroundMs = 5.0;

message::temperature_read::Request EightChannels(std::uint8_t station)
{
    return {station, modbus::kReadHoldingRegisters, 0, acquisition::kBoxes};
}
} // namespace

double ReadCostMs(int baud)
{
    const double perByteMs = kBitsPerByte * 1000.0 / std::max(baud, 1);
    return (kRequestBytes + kReplyBytes) * perByteMs + kTurnAroundMs;
}

double DemandPerSecond(const QList<PollTarget> &targets)
{
    double demand = 0;
    for (const PollTarget &t : targets)
        demand += 1000.0 / std::max(t.periodMs, 1);
    return demand;
}

QString OverloadEstimate(const QList<PollTarget> &targets, int baud)
{
    const double demand = DemandPerSecond(targets);
    const double capacity = 1000.0 / ReadCostMs(baud);
    if (demand <= capacity)
        return {};
    return QStringLiteral("总线过载：%1 个模块按各自周期每秒需读取 %2 次，而 %3 波特的线路即使每个模块都应答，"
                          "每秒最多也只能读取约 %4 次；将按线路允许的最快速度轮流读取")
        .arg(targets.size())
        .arg(demand, 0, 'f', 1)
        .arg(baud)
        .arg(capacity, 0, 'f', 1);
}

QString OverloadText(double demandPerSecond, double achievedPerSecond, int moduleCount, int baud)
{
    return QStringLiteral("总线过载：%1 个模块按各自周期每秒需读取 %2 次，%3 波特的线路实际每秒只完成约 %4 次"
                          "（不应答的模块每次占用应答超时和其后同样长的静默时间）；将按线路允许的最快速度轮流读取")
        .arg(moduleCount)
        .arg(demandPerSecond, 0, 'f', 1)
        .arg(baud)
        .arg(achievedPerSecond, 0, 'f', 1);
}

Poller::Poller(bus::Bus *bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    qRegisterMetaType<logger::Reading>();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Poller::pump);
}

void Poller::setTargets(const QList<PollTarget> &targets, int replyMs, const QLocale &locale)
{
    const bool wasRunning = m_running;
    stop();
    m_targets = targets;
    m_replyMs = replyMs;
    m_locale = locale;
    m_warned = false;
    if (wasRunning)
        start();
}

void Poller::start()
{
    m_running = true;
    m_clock.start();
    m_due.assign(static_cast<std::size_t>(m_targets.size()), 0);
    m_serialAtStart = m_serial;
    pump();
}

void Poller::stop()
{
    m_running = false;
    m_timer.stop();
    // A read on the wire finishes on the bus; its outcome is no longer ours.
    ++m_generation;
    m_outstanding = false;
}

void Poller::pump()
{
    if (!m_running || m_outstanding || m_targets.isEmpty())
        return;
    const qint64 now = m_clock.elapsed();
    const auto next = std::min_element(m_due.begin(), m_due.end());
    if (*next > now) {
        m_timer.start(static_cast<int>(*next - now));
        if (m_readSinceCaughtUp) {
            m_readSinceCaughtUp = false;
            emit caughtUp();
        }
        return;
    }
    const int index = static_cast<int>(next - m_due.begin());
    const PollTarget &target = m_targets[index];
    *next += target.periodMs;
    if (*next <= now) {
        // More than a whole period behind: the line cannot keep up. The turn
        // is taken now and the next one follows a period after it.
        *next = now + target.periodMs;
        ++m_skipped;
        if (!m_warned && now > 0) {
            m_warned = true;
            const double seconds = std::max<double>(now, 1) / 1000.0;
            emit overloaded(DemandPerSecond(m_targets), (m_serial - m_serialAtStart) / seconds);
        }
    }
    const QByteArray frame = message::temperature_read::Frame(EightChannels(target.station));
    // After a read without an answer the line stays quiet for as long as its
    // time-out (the bus's default guard): another module's late reply would
    // be passed over anyway, but one of the same module's is only told from
    // its next reading by coming before that reading is asked for.
    bus::Transaction t{frame, modbus::ExpectedReplyFor(frame), m_replyMs, false, -1, 0};
    m_outstanding = true;
    m_readSinceCaughtUp = true;
    const quint64 generation = m_generation;
    m_bus->submit(t, this, [this, index, generation](const bus::Result &result) {
        if (generation == m_generation)
            onResult(index, result);
    });
}

void Poller::onResult(int index, const bus::Result &result)
{
    m_outstanding = false;
    Reading r;
    r.module = index;
    r.serial = ++m_serial;
    r.result = result;
    r.valid = result.valid();
    if (r.valid && m_summaries) {
        const message::temperature_read::Decoded decoded = message::temperature_read::Decode(
            result.reply, EightChannels(m_targets[index].station), m_locale);
        r.outputLine = decoded.outputLine;
        r.celsius = decoded.byChannel;
    } else if (r.valid) {
        // The values alone: register k is channel k+1.
        for (std::size_t k = 0; k < r.celsius.size() && 4 + 2 * qsizetype(k) < result.reply.size(); ++k)
            r.celsius[k] = acquisition::TemperatureCelsius(static_cast<std::uint16_t>(
                std::uint8_t(result.reply[3 + 2 * qsizetype(k)]) << 8 | std::uint8_t(result.reply[4 + 2 * qsizetype(k)])));
    }
    emit reading(r);
    pump();
}

} // namespace logger

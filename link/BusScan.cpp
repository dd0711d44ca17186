#include "link/BusScan.h"

#include <algorithm>
#include <cmath>

#include "link/Frames.h"
#include "link/SerialLink.h"

namespace modbus {

namespace {

constexpr int kBitsPerCharacter = 11;
constexpr int kRequestLength = 8;
// A reply whose first bytes came just before its time-out gets the wire time
// of the rest plus this much, once: USB adapters hand bytes on in bursts.
constexpr int kUnderwaySlackMs = 20;
// Line noise that never pauses must not hold the scan for ever: after this
// many restarts of the silence between frames the next probe goes anyway.
constexpr int kMaxGapRestarts = 20;

int CeilMs(double ms) { return static_cast<int>(std::ceil(ms)); }

int ProbeWindowMs(const ScanRate &rate) { return CeilMs(WireMs(kRequestLength, rate.baud)) + rate.replyTimeoutMs; }

} // namespace

int DefaultReplyTimeoutMs(int baud)
{
    if (baud >= 19200)
        return 60;
    if (baud >= 9600)
        return 100;
    return baud > 0 ? CeilMs(100.0 * 9600 / baud) : 100;
}

double WireMs(int characters, int baud)
{
    return baud > 0 ? 1000.0 * kBitsPerCharacter * characters / baud : 0.0;
}

int FrameGapMs(int baud)
{
    // One millisecond more than 3.5 character times, so a timer that fires on
    // the millisecond still leaves the whole gap.
    return CeilMs(WireMs(7, baud) / 2) + 1;
}

QString PlanProblem(const ScanPlan &plan)
{
    if (plan.firstStation < kFirstScanStation || plan.lastStation > kLastScanStation
        || plan.firstStation > plan.lastStation)
        return QStringLiteral("站号范围应在%1-%2之间，且起始站号不大于结束站号").arg(kFirstScanStation).arg(kLastScanStation);
    if (plan.rates.isEmpty())
        return QStringLiteral("请至少选择一个波特率");
    for (const ScanRate &rate : plan.rates) {
        if (rate.baud <= 0)
            return QStringLiteral("波特率%1有误").arg(rate.baud);
        if (rate.replyTimeoutMs < kMinReplyTimeoutMs || rate.replyTimeoutMs > kMaxReplyTimeoutMs)
            return QStringLiteral("应答超时应在%1-%2毫秒之间").arg(kMinReplyTimeoutMs).arg(kMaxReplyTimeoutMs);
    }
    return {};
}

int ProbeCount(const ScanPlan &plan)
{
    if (plan.firstStation > plan.lastStation)
        return 0;
    return static_cast<int>(plan.rates.size()) * (plan.lastStation - plan.firstStation + 1);
}

qint64 SilentScanMs(const ScanPlan &plan)
{
    if (plan.firstStation > plan.lastStation)
        return 0;
    const qint64 stations = plan.lastStation - plan.firstStation + 1;
    qint64 total = 0;
    for (const ScanRate &rate : plan.rates) {
        const int gap = FrameGapMs(rate.baud);
        total += gap + stations * (ProbeWindowMs(rate) + std::max(0, gap - rate.replyTimeoutMs));
    }
    return total;
}

BusScan::BusScan(SerialLink &link, QObject *parent) : QObject(parent), m_link(link)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BusScan::onTimer);
    connect(&m_link, &SerialLink::lentDataReceived, this, &BusScan::onData);
    connect(&m_link, &SerialLink::openChanged, this, &BusScan::onOpenChanged);
}

BusScan::~BusScan()
{
    if (running())
        m_link.Return();
}

qint64 BusScan::elapsedMs() const
{
    if (!m_clock.isValid())
        return 0;
    return running() ? m_clock.elapsed() : m_elapsedAtEnd;
}

QString BusScan::start(const ScanPlan &plan)
{
    if (running())
        return QStringLiteral("正在查找模块");
    if (const QString problem = PlanProblem(plan); !problem.isEmpty())
        return problem;
    if (!m_link.PortOpen())
        return QStringLiteral("串口未打开，无法查找模块");
    if (!m_link.Lend())
        return QStringLiteral("串口正被占用，无法查找模块");
    m_plan = plan;
    m_hits.clear();
    m_done = 0;
    m_rateIndex = 0;
    m_clock.start();
    beginRate();
    return {};
}

void BusScan::cancel()
{
    if (running())
        finish(ScanEnd::Cancelled);
}

void BusScan::beginRate()
{
    m_station = m_plan.firstStation;
    m_link.setLentBaudRate(rate().baud);
    m_link.LentInput(); // bytes heard at the old rate mean nothing at the new one
    startGap();
}

void BusScan::startGap()
{
    m_state = State::Gap;
    m_gapRestarts = 0;
    m_timer.start(FrameGapMs(rate().baud));
}

void BusScan::sendProbe()
{
    const QByteArray frame = ReadRequestFrame(static_cast<std::uint8_t>(m_station), kReadHoldingRegisters, 0, 1);
    m_expected = ExpectedReplyFor(frame);
    m_reply.clear();
    m_extended = false;
    m_state = State::Waiting;
    emit probing(m_station, rate().baud, m_done, probesTotal());
    if (m_state != State::Waiting)
        return; // a slot cancelled the scan
    if (!m_link.LentOutput(frame)) {
        finish(ScanEnd::PortLost);
        return;
    }
    m_timer.start(ProbeWindowMs(rate()));
}

void BusScan::onData()
{
    const QByteArray bytes = m_link.LentInput();
    if (bytes.isEmpty())
        return;
    if (m_state == State::Gap) {
        // The line is not quiet yet: the silence starts again from this byte.
        if (m_gapRestarts < kMaxGapRestarts) {
            ++m_gapRestarts;
            m_timer.start(FrameGapMs(rate().baud));
        }
        return;
    }
    if (m_state != State::Waiting)
        return;
    m_reply += bytes;
    const ReplyStatus status = CheckReply(m_reply, m_expected);
    if (status == ReplyStatus::Incomplete)
        return;
    if (status != ReplyStatus::Valid && status != ReplyStatus::Exception) {
        endProbe(false); // noise, or another station's late words: nobody here
        return;
    }
    ScanHit hit;
    hit.station = m_station;
    hit.baud = rate().baud;
    hit.status = status;
    if (status == ReplyStatus::Valid) {
        hit.reply = m_reply.first(m_expected.length);
        hit.firstWord = static_cast<std::uint16_t>(std::uint8_t(m_reply[3]) << 8 | std::uint8_t(m_reply[4]));
    } else {
        hit.reply = m_reply.first(kExceptionReplyLength);
        hit.exceptionCode = ExceptionCode(m_reply);
    }
    m_hits.append(hit);
    m_timer.stop();
    emit found(hit);
    if (m_state != State::Waiting)
        return; // a slot cancelled the scan
    endProbe(true);
}

void BusScan::onTimer()
{
    if (m_state == State::Gap) {
        sendProbe();
        return;
    }
    if (m_state != State::Waiting)
        return;
    if (!m_reply.isEmpty() && !m_extended && CheckReply(m_reply, m_expected) == ReplyStatus::Incomplete) {
        m_extended = true;
        const int missing = std::max<int>(0, m_expected.length - static_cast<int>(m_reply.size()));
        m_timer.start(CeilMs(WireMs(missing, rate().baud)) + kUnderwaySlackMs);
        return;
    }
    endProbe(false);
}

void BusScan::endProbe(bool moduleFound)
{
    m_timer.stop();
    ++m_done;
    if (moduleFound && m_plan.stopAtFirst) {
        finish(ScanEnd::StoppedAtFirst);
        return;
    }
    const bool lineWasBusy = !m_reply.isEmpty();
    if (++m_station > m_plan.lastStation) {
        if (++m_rateIndex >= m_plan.rates.size()) {
            finish(ScanEnd::Completed);
            return;
        }
        beginRate();
        return;
    }
    // After a silent time-out the line has been quiet for the whole time-out
    // already; after a reply the gap is kept from its last byte.
    if (lineWasBusy || rate().replyTimeoutMs < FrameGapMs(rate().baud))
        startGap();
    else
        sendProbe();
}

void BusScan::finish(ScanEnd how)
{
    m_timer.stop();
    m_state = State::Idle;
    m_elapsedAtEnd = m_clock.elapsed();
    m_link.Return();
    emit finished(how);
}

void BusScan::onOpenChanged(bool open)
{
    if (!open && running())
        finish(ScanEnd::PortLost);
}

} // namespace modbus

/*
 * Works through a plan one probe at a time, with stations in the inner loop and baud rates in the
 * outer one. start() checks the plan, the port, the bus and the gate, then sendProbe() announces
 * and submits a probe, and its result reaches onResult(), which either ends the scan through
 * finish() or moves on and calls sendProbe() again. Slots may cancel or restart the scan during a
 * signal, so the code compares the run counter after emitting, before it goes on.
 */
#include "scan/BusScan.h"

#include <algorithm>
#include <cmath>

#include "control/BatchGate.h"
#include "link/Frames.h"

namespace scan {

namespace {

constexpr int kRequestLength = 8;

int CeilMs(double ms) { return static_cast<int>(std::ceil(ms)); }

// The wire time is rounded up, so the request's own sending never eats into the reply time-out.
int ProbeWindowMs(const ScanRate &rate) { return CeilMs(WireMs(kRequestLength, rate.baud)) + rate.replyTimeoutMs; }

} // namespace

int DefaultReplyTimeoutMs(int baud)
{
    if (baud >= 19200)
        return 60;
    if (baud >= 9600)
        return 100;
    // The wait grows as the rate falls: 4800 baud gives 100 * 9600 / 4800 = 200 ms. A rate of zero
    // or less falls back to 100 instead of dividing by it.
    return baud > 0 ? CeilMs(100.0 * 9600 / baud) : 100;
}

QString PlanProblem(const ScanPlan &plan)
{
    if (plan.firstStation < kFirstScanStation || plan.lastStation > kLastScanStation
        || plan.firstStation > plan.lastStation)
        return QStringLiteral("站号范围应在%1-%2之间，且起始站号不大于结束站号").arg(kFirstScanStation).arg(kLastScanStation);
    // rate() indexes the list unchecked from the first probe on, so an empty list must be refused
    // here.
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

// Stations 1 to 247 at two rates make 494 probes. A plan without rates counts 0, which is what
// probesTotal() gives after clear().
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
        // A silent probe has kept the line quiet for its time-out; only a
        // time-out shorter than the frame gap leaves some of the gap to wait.
        const int gap = FrameGapMs(rate.baud);
        // One gap is charged per rate, the rest per station. With a gap of 40 ms and a time-out of
        // 10 ms, each silent probe adds 30 ms to its window; with a time-out of 60 ms it adds
        // nothing.
        total += gap + stations * (ProbeWindowMs(rate) + std::max(0, gap - rate.replyTimeoutMs));
    }
    return total;
}

bus::Transaction ProbeTransaction(int station, const ScanRate &rate)
{
    const QByteArray frame =
        modbus::ReadRequestFrame(static_cast<std::uint8_t>(station), modbus::kReadHoldingRegisters, 0, 1);
    bus::Transaction t;
    t.frame = frame;
    t.expected = modbus::ExpectedReplyFor(frame);
    t.replyMs = ProbeWindowMs(rate);
    t.fullWindow = false;
    t.guardMs = 0;
    t.baud = rate.baud;
    t.shown = false;
    return t;
}

BusScan::BusScan(bus::Bus &bus, control::BatchGate *gate, QObject *parent) : QObject(parent), m_bus(bus), m_gate(gate)
{
    qRegisterMetaType<scan::ScanHit>();
    qRegisterMetaType<scan::ScanEnd>();
}

BusScan::~BusScan()
{
    // No signals from here: whoever listens may be half gone.
    if (m_running && m_gate)
        m_gate->end(ScanName());
}

qint64 BusScan::elapsedMs() const
{
    if (!m_clock.isValid())
        return 0;
    return m_running ? m_clock.elapsed() : m_elapsedAtEnd;
}

QString BusScan::start(const ScanPlan &plan)
{
    if (m_running)
        return QStringLiteral("正在查找模块");
    if (const QString problem = PlanProblem(plan); !problem.isEmpty())
        return problem;
    // Session 0 stands for a port that is not open.
    const bus::PortId port = m_bus.port();
    if (port.session == 0)
        return QStringLiteral("串口未打开，无法查找模块");
    // Nothing of anybody else's may go out between the probes.
    if (!m_bus.idle())
        return QStringLiteral("串口正被占用，无法查找模块");
    // The gate is asked last, so a refusal for another reason never leaves it held.
    if (m_gate) {
        if (const QString refusal = m_gate->tryStart(ScanName()); !refusal.isEmpty())
            return refusal;
    }
    m_plan = plan;
    m_hits.clear();
    m_done = 0;
    m_rateIndex = 0;
    m_station = m_plan.firstStation;
    m_session = port.session;
    m_running = true;
    ++m_run;
    m_clock.start();
    // This emits probing before start() returns, so a directly connected slot can already have
    // ended the scan when the caller gets the empty string.
    sendProbe();
    return {};
}

void BusScan::cancel()
{
    if (m_running)
        finish(ScanEnd::Cancelled);
}

// Cancelling comes first, so slots of finished() still see the hits and counts that are wiped
// afterwards.
void BusScan::clear()
{
    cancel();
    m_hits.clear();
    m_done = 0;
    m_plan = {};
    m_clock.invalidate();
    m_elapsedAtEnd = 0;
}

void BusScan::sendProbe()
{
    // m_running alone is not enough: a slot may cancel and start again, which leaves it true but
    // raises m_run.
    const quint64 run = m_run;
    emit probing(m_station, rate().baud, m_done, probesTotal());
    if (!m_running || run != m_run)
        return; // a slot cancelled the scan
    m_bus.submit(ProbeTransaction(m_station, rate()), this, [this, run](const bus::Result &result) {
        if (m_running && run == m_run)
            onResult(result);
    });
}

void BusScan::onResult(const bus::Result &result)
{
    bool moduleFound = false;
    switch (result.outcome) {
    case bus::Outcome::NotSent:
        finish(ScanEnd::PortLost);
        return;
    case bus::Outcome::Cancelled:
        // Someone dropped everything on the bus (another port was chosen).
        finish(result.port.session == m_session ? ScanEnd::Cancelled : ScanEnd::PortLost);
        return;
    case bus::Outcome::NoReply:
    case bus::Outcome::Damaged:
        // Silence or noise: nobody here; unless the port closed under the probe.
        if (result.port.session != m_session) {
            finish(ScanEnd::PortLost);
            return;
        }
        break;
    case bus::Outcome::Valid:
    case bus::Outcome::Exception: {
        ScanHit hit;
        hit.station = m_station;
        hit.baud = rate().baud;
        hit.reply = result.reply;
        if (result.outcome == bus::Outcome::Valid) {
            hit.status = modbus::ReplyStatus::Valid;
            // The register follows station, function and byte count, high byte first: 0x00 0xFA
            // gives 250. The unsigned casts keep a byte above 0x7F from spreading its sign bit.
            hit.firstWord = static_cast<std::uint16_t>(std::uint8_t(result.reply[3]) << 8 | std::uint8_t(result.reply[4]));
        } else {
            hit.status = modbus::ReplyStatus::Exception;
            hit.exceptionCode = result.exceptionCode();
        }
        // The hit is stored before the signal, so a slot that reads hits() finds it there.
        m_hits.append(hit);
        const quint64 run = m_run;
        emit found(hit);
        if (!m_running || run != m_run)
            return; // a slot cancelled the scan
        moduleFound = true;
        break;
    }
    }
    ++m_done;
    if (moduleFound && m_plan.stopAtFirst) {
        finish(ScanEnd::StoppedAtFirst);
        return;
    }
    // After the last station of the last rate m_rateIndex lies past the list, so rate() must not
    // be used again until start() resets it.
    if (++m_station > m_plan.lastStation) {
        if (++m_rateIndex >= m_plan.rates.size()) {
            finish(ScanEnd::Completed);
            return;
        }
        m_station = m_plan.firstStation;
    }
    sendProbe();
}

// The state is settled and the gate released before finished() goes out, so a slot can read the
// frozen time or start another batch.
void BusScan::finish(ScanEnd how)
{
    m_running = false;
    m_elapsedAtEnd = m_clock.isValid() ? m_clock.elapsed() : 0;
    if (m_gate)
        m_gate->end(ScanName());
    emit finished(how);
}

} // namespace scan

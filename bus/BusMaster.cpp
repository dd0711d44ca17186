#include "bus/BusMaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bus/LineTiming.h"
#include "link/SerialLink.h"

namespace bus {

namespace {

// The bytes begin as the reply `expected` calls for would: its station, its
// function (or that function's exception) and its byte count or the echo's
// selector, whatever follows.
bool HeadedAs(QByteArrayView bytes, const modbus::ExpectedReply &expected)
{
    if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != expected.station)
        return false;
    const auto function = static_cast<std::uint8_t>(bytes[1]);
    if (function == (expected.function | modbus::kExceptionFlag))
        return true;
    if (function != expected.function)
        return false;
    if (bytes.size() < 3)
        return true;
    if (!expected.echo.isEmpty())
        return bytes[2] == expected.echo[2];
    return expected.byteCount < 0 || static_cast<std::uint8_t>(bytes[2]) == expected.byteCount;
}

// The station asked has answered: a reply taken, or its reply whole with
// only the CRC wrong. Nothing more is to come from that request, so the line
// needs no guard after it.
bool StationAnswered(Outcome outcome, modbus::ReplyStatus status, QByteArrayView reply,
                     const modbus::ExpectedReply &expected)
{
    if (outcome == Outcome::Valid || outcome == Outcome::Exception)
        return true;
    return outcome == Outcome::Damaged && status == modbus::ReplyStatus::BadCrc && HeadedAs(reply, expected);
}

// Why a whole frame with a good CRC that CheckReply did not take is not the
// reply `expected` calls for.
modbus::ReplyStatus WhyNotTaken(QByteArrayView frame, const modbus::ExpectedReply &expected)
{
    if (static_cast<std::uint8_t>(frame[0]) != expected.station)
        return modbus::ReplyStatus::WrongStation;
    if (static_cast<std::uint8_t>(frame[1]) != expected.function)
        return modbus::ReplyStatus::WrongFunction;
    return expected.echo.isEmpty() ? modbus::ReplyStatus::WrongByteCount : modbus::ReplyStatus::NotEcho;
}

} // namespace

QString FailureText(const Result &result)
{
    switch (result.outcome) {
    case Outcome::Valid: return {};
    case Outcome::Exception:
        return QStringLiteral("异常应答：%1").arg(modbus::ExceptionText(result.exceptionCode()));
    case Outcome::Damaged: return modbus::ReplyStatusText(result.status);
    case Outcome::NoReply:
        return result.reply.isEmpty() ? QStringLiteral("无应答") : modbus::ReplyStatusText(modbus::ReplyStatus::Incomplete);
    case Outcome::NotSent:
        return result.port.network ? QStringLiteral("网络端口未连接，未发送") : QStringLiteral("串口未打开，未发送");
    case Outcome::Cancelled: return QStringLiteral("已取消");
    }
    return {};
}

BusMaster::BusMaster(SerialLink *link, QObject *parent) : Bus(parent), m_link(link)
{
    qRegisterMetaType<bus::PortId>();
    qRegisterMetaType<bus::Result>();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BusMaster::onTimer);
    connect(link, &SerialLink::lentDataReceived, this, &BusMaster::onBytes);
    connect(link, &SerialLink::openChanged, this, &BusMaster::onOpenChanged);
    if (m_link->PortOpen())
        onOpenChanged(true);
}

BusMaster::~BusMaster()
{
    if (!m_link)
        return;
    m_link->disconnect(this);
    if (m_link->Lent())
        m_link->Return();
}

quint64 BusMaster::submit(const Transaction &t, QObject *context, Done done)
{
    Entry entry;
    entry.id = ++m_lastId;
    entry.t = t;
    entry.context = context;
    entry.hasContext = context != nullptr;
    entry.done = std::move(done);
    m_queue.push_back(std::move(entry));
    pumpWhenDue();
    return m_lastId;
}

bool BusMaster::idle() const { return m_state != State::OnWire && m_queue.empty() && !m_current; }

void BusMaster::cancelAll()
{
    std::deque<Entry> dropped;
    dropped.swap(m_queue);
    if (m_current) {
        Entry entry = std::move(*m_current);
        m_current.reset();
        // Its reply may still be on its way, as late as if its window had run out.
        const int windowLeft = m_state == State::OnWire ? std::max(0, m_timer.remainingTime()) : 0;
        m_timer.stop();
        m_state = State::Idle;
        if (!m_answered)
            enterGuard(windowLeft + (entry.t.guardMs >= 0 ? entry.t.guardMs : entry.t.replyMs));
        if (!m_taken) {
            Result r;
            r.outcome = Outcome::Cancelled;
            r.reply = m_in;
            deliver(entry, r);
        }
    }
    for (Entry &entry : dropped) {
        Result r;
        r.outcome = Outcome::Cancelled;
        deliver(entry, r);
    }
}

void BusMaster::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pumpScheduled = false;
        pump();
    });
}

void BusMaster::pumpWhenDue()
{
    // A request that has to wait for the line's silence anyway starts that
    // wait now: the turn of the event loop a posted pump would take costs a
    // wake-up for every transaction of a polling line. A line already quiet
    // is served a turn later, never from inside the caller's own call.
    if (m_state == State::Idle && !m_current && !m_pumpScheduled && !m_queue.empty() && m_link
        && m_link->PortOpen() && m_link->Lent() && waitForQuiet(m_queue.front()))
        return;
    schedulePump();
}

bool BusMaster::waitForQuiet(const Entry &next)
{
    const int wanted = next.t.baud;
    const int gap = FrameGapMs(std::min(wanted != 0 ? wanted : settingsBaud(), lineBaud()));
    const qint64 quiet = quietMs();
    if (quiet >= gap)
        return false;
    m_state = State::Gap;
    m_timer.start(static_cast<int>(gap - quiet));
    return true;
}

int BusMaster::settingsBaud() const { return m_link->SettingsBaud(); }

void BusMaster::restoreLineRate()
{
    if (m_lineBaud != 0 && m_link->Lent())
        m_link->setLentBaudRate(settingsBaud());
    m_lineBaud = 0;
}

qint64 BusMaster::quietMs() const
{
    if (!m_lineClock.isValid())
        return std::numeric_limits<int>::max();
    return m_lineClock.elapsed() - m_lineBusyMs;
}

void BusMaster::pump()
{
    while (m_state == State::Idle && !m_current && !m_queue.empty()) {
        Entry &next = m_queue.front();
        if (next.hasContext && !next.context) {
            m_queue.pop_front();
            continue;
        }
        if (!m_link->PortOpen() || !m_link->Lent()) {
            Entry entry = std::move(next);
            m_queue.pop_front();
            Result r;
            r.outcome = Outcome::NotSent;
            deliver(entry, r);
            continue;
        }
        if (waitForQuiet(next))
            return;
        const int wanted = next.t.baud;
        Entry entry = std::move(next);
        m_queue.pop_front();
        if (wanted != 0 && wanted != lineBaud()) {
            m_link->setLentBaudRate(wanted);
            m_lineBaud = wanted;
        } else if (wanted == 0) {
            restoreLineRate();
        }
        // What came between two transactions answers neither, and that
        // includes bytes the device holds but has not told us of yet: a late
        // reply landing just as its guard ends must not be read as this one's.
        m_link->DiscardLentInput();
        m_in.clear();
        m_passedOver.clear();
        m_stray.clear();
        m_taken = false;
        m_answered = false;
        m_current = std::move(entry);
        if (!m_link->LentOutput(m_current->t.frame)) {
            Result r;
            r.outcome = Outcome::NotSent;
            Entry e = std::move(*m_current);
            m_current.reset();
            deliver(e, r);
            continue;
        }
        m_lineClock.start();
        m_lineBusyMs = static_cast<int>(std::ceil(WireMs(static_cast<int>(m_current->t.frame.size()), lineBaud())));
        m_state = State::OnWire;
        m_timer.start(m_current->t.replyMs);
        m_lastShown = m_current->t.shown;
        if (m_current->t.shown)
            emit sent(m_current->t.frame, m_port);
        return;
    }
    if (m_state == State::Idle && !m_current && m_queue.empty()) {
        // Nothing more to send: the line goes back to the port's own rate.
        restoreLineRate();
        emit lineFree();
    }
}

void BusMaster::onBytes()
{
    const QByteArray bytes = m_link->LentInput();
    if (bytes.isEmpty())
        return;
    m_lineClock.start();
    m_lineBusyMs = 0;
    if (m_state != State::OnWire) {
        // A late reply, the rest of a damaged one or line noise: it answers
        // nothing, but the operator sees what came.
        showStray(bytes);
        if (m_state != State::Guard)
            return;
        if (lateReplyCame(bytes)) {
            // The reply the guard waited for is in, whole, and thrown away:
            // nothing more is to come, and the line is free after its gap.
            m_timer.stop();
            m_state = State::Idle;
            pump();
            return;
        }
        const int left = m_guardMs - static_cast<int>(m_guardClock.elapsed());
        if (left < kQuietMs) {
            m_guardMs += kQuietMs - left;
            m_timer.start(kQuietMs);
        }
        return;
    }
    if (!m_current || m_taken)
        return; // what follows a reply inside its window
    m_in += bytes;
    const modbus::ExpectedReply &expected = m_current->t.expected;
    modbus::ReplyStatus status = modbus::CheckReply(m_in, expected);
    // A request no reply can pass takes what comes, as it comes.
    while (status != modbus::ReplyStatus::Valid && status != modbus::ReplyStatus::Exception
           && status != modbus::ReplyStatus::NoRequest) {
        // A whole frame this request does not take (another station's reply,
        // or the answer to a request given up) is passed over whole, and the
        // wait for this request's own reply goes on until its time-out.
        if (const int whole = modbus::WholeReplyLength(m_in); whole > 0) {
            const QByteArray frame = m_in.first(whole);
            showStray(frame);
            // The station asked may also have answered this request wrongly:
            // when nothing better comes, that is its outcome.
            if (static_cast<std::uint8_t>(frame[0]) == expected.station)
                m_passedOver = frame;
            m_in.remove(0, whole);
            status = modbus::CheckReply(m_in, expected);
            continue;
        }
        if (status == modbus::ReplyStatus::Incomplete)
            return;
        // The start of another's frame longer than this reply: its rest decides.
        if (!HeadedAs(m_in, expected) && modbus::AnnouncedReplyLength(m_in) > m_in.size())
            return;
        break;
    }
    const int length = status == modbus::ReplyStatus::Exception ? modbus::kExceptionReplyLength
                                                                 : m_current->t.expected.length;
    const QByteArray reply = length > 0 ? m_in.left(length) : m_in;
    const Outcome outcome = status == modbus::ReplyStatus::Valid       ? Outcome::Valid
                            : status == modbus::ReplyStatus::Exception ? Outcome::Exception
                                                                       : Outcome::Damaged;
    if (m_current->t.shown)
        emit received(reply);
    if (m_current->t.fullWindow) {
        // The read's window runs to its end; its outcome is known now.
        m_taken = true;
        m_answered = StationAnswered(outcome, status, reply, expected);
        Result r;
        r.outcome = outcome;
        r.status = status;
        r.reply = reply;
        deliver(*m_current, r);
        return;
    }
    finishCurrent(outcome, status, reply);
}

void BusMaster::onTimer()
{
    if (m_state == State::Gap) {
        // Bytes heard meanwhile moved the end of the silence; pump() looks again.
        m_state = State::Idle;
        pump();
        return;
    }
    if (m_state == State::Guard) {
        m_state = State::Idle;
        m_link->LentInput();
        pump();
        return;
    }
    if (m_state != State::OnWire || !m_current)
        return;
    if (m_taken) {
        // The window of an answered read is over; what came after the reply goes.
        m_link->LentInput();
        Entry done = std::move(*m_current);
        m_current.reset();
        m_state = State::Idle;
        if (m_answered) {
            pump();
        } else {
            enterGuard(done.t.guardMs >= 0 ? done.t.guardMs : done.t.replyMs);
            awaitLateReply(done.t.expected, {});
        }
        return;
    }
    if (m_in.isEmpty() && !m_passedOver.isEmpty()) {
        // The station asked answered nothing but a frame that is not this
        // request's reply: that answer is the outcome, as it would have been
        // at once, and the operator reads why.
        if (m_current->t.shown)
            emit received(m_passedOver);
        const QByteArray frame = m_passedOver;
        finishCurrent(Outcome::Damaged, WhyNotTaken(frame, m_current->t.expected), frame);
        return;
    }
    // Nothing taken in time: what did come is shown as received.
    if (!m_in.isEmpty() && m_current->t.shown)
        emit received(m_in);
    finishCurrent(Outcome::NoReply, modbus::CheckReply(m_in, m_current->t.expected), m_in);
}

void BusMaster::finishCurrent(Outcome outcome, modbus::ReplyStatus status, const QByteArray &bytes)
{
    Entry entry = std::move(*m_current);
    m_current.reset();
    m_timer.stop();
    m_state = State::Idle;
    const bool answered = StationAnswered(outcome, status, bytes, entry.t.expected);
    if (!answered) {
        enterGuard(entry.t.guardMs >= 0 ? entry.t.guardMs : entry.t.replyMs);
        // The start of a reply cut off by the time-out may be completed in the guard.
        awaitLateReply(entry.t.expected, outcome == Outcome::NoReply ? bytes : QByteArray());
    }
    Result r;
    r.outcome = outcome;
    r.status = status;
    r.reply = bytes;
    deliver(entry, r);
    if (!answered)
        return;
    if (m_queue.empty() && m_state == State::Idle)
        pump(); // now, so that an idle bus is always on the port's rate
    else if (m_state != State::Gap) // a request made in `done` may be waiting for the silence already
        pumpWhenDue();
}

void BusMaster::enterGuard(int ms)
{
    // A transport that matches replies to requests itself (Modbus TCP) never
    // hands up a late reply: the line needs no quiet after a miss.
    if (m_link && m_link->MatchesReplies())
        ms = 0;
    m_stray.clear();
    m_lateFor = {};
    m_late.clear();
    m_state = State::Guard;
    m_guardMs = ms;
    m_guardClock.start();
    m_timer.start(ms);
}

void BusMaster::awaitLateReply(const modbus::ExpectedReply &expected, const QByteArray &heard)
{
    m_lateFor = expected;
    m_late = heard;
}

bool BusMaster::lateReplyCame(const QByteArray &bytes)
{
    if (m_lateFor.length <= 0)
        return false;
    m_late += bytes;
    for (;;) {
        const modbus::ReplyStatus status = modbus::CheckReply(m_late, m_lateFor);
        if (status == modbus::ReplyStatus::Valid || status == modbus::ReplyStatus::Exception)
            return true;
        // Another's whole frame before it.
        const int whole = modbus::WholeReplyLength(m_late);
        if (whole <= 0)
            break;
        m_late.remove(0, whole);
    }
    if (m_late.size() > kMaxShownStray) {
        // Noise: the guard runs its whole time.
        m_lateFor = {};
        m_late.clear();
    }
    return false;
}

void BusMaster::showStray(const QByteArray &bytes)
{
    // Not after a transaction that is not shown, such as a scan's probe.
    if (!m_lastShown)
        return;
    m_stray += bytes;
    if (m_stray.size() > kMaxShownStray)
        m_stray.remove(0, m_stray.size() - kMaxShownStray);
    emit received(m_stray);
}

void BusMaster::deliver(Entry &entry, Result result)
{
    result.id = entry.id;
    result.frame = entry.t.frame;
    result.time = QDateTime::currentDateTime();
    result.port = m_port;
    // Not sent: the port is closed, and the one it says why for is the link's now.
    if (result.outcome == Outcome::NotSent)
        result.port.network = m_link && m_link->IsNetwork();
    if (entry.done && (!entry.hasContext || entry.context))
        entry.done(result);
    if (entry.t.shown)
        emit finished(result);
}

void BusMaster::onOpenChanged(bool open)
{
    if (open) {
        m_port.number = m_link->CommPort();
        m_port.device = m_link->DevicePath(m_port.number);
        m_port.network = m_link->IsNetwork();
        m_port.session = ++m_sessions;
        m_lineBaud = 0;
        m_lineClock.invalidate();
        m_link->Lend();
        if (m_state == State::Guard || m_state == State::Gap) {
            m_timer.stop();
            m_state = State::Idle;
        }
        // The same port opened again brings a late reply as readily as before.
        if (const qint64 left = m_quietAfterClose.remainingTime(); left > 0)
            enterGuard(static_cast<int>(left));
        m_quietAfterClose = QDeadlineTimer();
        schedulePump();
        return;
    }
    m_port.session = 0;
    m_lineBaud = 0;
    // The transaction on the line gets no reply now; but the port may open
    // again while its reply, or the one of a transaction just given up, is
    // still on the way: the guard it is owed waits for that open.
    qint64 owed = 0;
    if (m_state == State::Guard)
        owed = m_guardMs - m_guardClock.elapsed();
    else if (m_state == State::OnWire && m_current && !m_answered)
        owed = std::max(0, m_timer.remainingTime())
            + (m_current->t.guardMs >= 0 ? m_current->t.guardMs : m_current->t.replyMs);
    if (m_link->MatchesReplies())
        owed = 0;
    if (owed > m_quietAfterClose.remainingTime())
        m_quietAfterClose = QDeadlineTimer(owed);
    m_timer.stop();
    if (m_current) {
        Entry entry = std::move(*m_current);
        m_current.reset();
        m_state = State::Idle;
        if (!m_taken) {
            Result r;
            r.outcome = Outcome::NoReply;
            r.reply = m_in;
            deliver(entry, r);
        }
    }
    m_state = State::Idle;
    schedulePump();
}

} // namespace bus

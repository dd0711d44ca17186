#pragma once
// The one way to talk to modules on the line: a transaction goes in, exactly
// one typed outcome comes back. `BusMaster` is the real bus on a serial link;
// tests of the controllers put a fake in its place, so their batches run in
// milliseconds against a scripted module.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "link/ReplyCheck.h"

namespace bus {

// Which port a transaction went out on. `session` counts the opens of the
// link, so a reading taken before the port was closed, switched or lost
// never passes for one of the port as it is open now.
struct PortId {
    int number = 0;       // the COM number
    QString device;       // the device path it stood for when opened
    quint64 session = 0;  // 0: not open
    bool network = false; // reached over the network, not a serial device
    bool operator==(const PortId &) const = default;
};

enum class Outcome {
    Valid,      // the reply the request calls for
    Exception,  // a well-formed exception reply from the station asked
    Damaged,    // bytes came that are not a reply to this request
    NoReply,    // nothing (or too little) within the reply window or time-out
    NotSent,    // the port was closed
    Cancelled,  // dropped before or while it was out (a port change, a cancel)
};

struct Transaction {
    QByteArray frame;              // CRC included
    modbus::ExpectedReply expected; // what its reply must be (modbus::ExpectedReplyFor(frame))
    int replyMs = 1000;            // reply window (fullWindow) or time-out from the last byte sent
    // A register read holds the line for its whole window even after its
    // reply came, as the window's readings always did; other requests end at
    // their reply.
    bool fullWindow = false;
    // The quiet time after a transaction without a valid reply; -1: as long
    // as replyMs, so a reply up to twice its time-out late is thrown away.
    int guardMs = -1;
    int baud = 0;                  // 0: the port's settings; else this rate for this transaction only
    // false: no sent, received or finished signal for it, only its own
    // outcome (the bus scan's probes, which the window does not show).
    bool shown = true;
};

struct Result {
    quint64 id = 0;
    Outcome outcome = Outcome::NoReply;
    modbus::ReplyStatus status = modbus::ReplyStatus::NoRequest; // the check's word on `reply`
    QByteArray frame;   // the bytes sent
    QByteArray reply;   // Valid/Exception: the reply; Damaged/NoReply: the bytes that did come
    QDateTime time;     // when the outcome was known
    PortId port;

    bool valid() const { return outcome == Outcome::Valid; }
    std::uint8_t exceptionCode() const { return outcome == Outcome::Exception ? modbus::ExceptionCode(reply) : 0; }
};

using Done = std::function<void(const Result &)>;

// A register read: the reply window of 200 ms that the window's reads always had.
inline constexpr int kReadWindowMs = 200;
// Writes and coefficient reads are given up this long after sending.
inline constexpr int kRequestTimeoutMs = 1000;

inline Transaction RegisterRead(const QByteArray &frame)
{
    return {frame, modbus::ExpectedReplyFor(frame), kReadWindowMs, true, -1, 0};
}
inline Transaction Request(const QByteArray &frame)
{
    return {frame, modbus::ExpectedReplyFor(frame), kRequestTimeoutMs, false, -1, 0};
}

// The transaction interface. Results are always delivered from the event
// loop, never inside submit(), so a caller's state is settled before its
// outcome arrives.
class Bus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Bus() override = default;

    // Queues `t`; `done` runs once with its outcome. `context` (may be null)
    // guards the call: when it is destroyed first, `done` never runs.
    virtual quint64 submit(const Transaction &t, QObject *context, Done done) = 0;
    // Drops everything queued and gives up the one on the wire: each is
    // reported Cancelled.
    virtual void cancelAll() = 0;
    // Nothing on the wire and nothing queued.
    virtual bool idle() const = 0;
    // The port as it is open now (session 0 while closed).
    virtual PortId port() const = 0;

signals:
    // A frame went out (for the request text on screen and the yellow lamp).
    void sent(const QByteArray &frame, const bus::PortId &port);
    // Bytes the line brought, as they were judged: a reply taken, the bytes
    // of one not taken, or bytes that answer nothing (late or stray).
    void received(const QByteArray &bytes);
    // Every outcome, after its own `done` ran.
    void finished(const bus::Result &result);
    // Nothing on the wire, nothing queued, no guard running.
    void lineFree();
};

// "无应答", "异常应答：非法数据地址", "应答校验码错误", ...: why a request
// failed, in the words of the status line.
QString FailureText(const Result &result);

} // namespace bus

Q_DECLARE_METATYPE(bus::PortId)
Q_DECLARE_METATYPE(bus::Result)

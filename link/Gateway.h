#pragma once
// A gateway that connects to us: a cellular or Ethernet gateway in front of
// an RS-485 line opens a TCP connection to the logger, says who it is with a
// registration packet, and afterwards passes RTU frames as they are, with a
// heartbeat packet of its own now and then. Plain functions over bytes, no
// I/O: the listener (link/GatewayListener) and the transport
// (link/GatewayTransport) use them, and so do the tests and the fuzzer.
//
// The registration is the first packet: the bytes up to the first line end
// (CR or LF), or, without one, those that came before the gateway paused
// (kRegistrationQuietMs), blanks trimmed. Bytes after the line end belong to
// the connection and are kept.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace gateway {

// At most this many bytes may come before the registration is complete.
inline constexpr int kMaxRegistrationBytes = 256;
// A gateway pausing this long after its first bytes has said its registration.
inline constexpr int kRegistrationQuietMs = 100;

// A registration or heartbeat as written in a configuration: text as it is
// ("GW-HALL2-01"), or bytes in hexadecimal after "hex:" ("hex:FE0102AB",
// blanks between pairs allowed). nullopt (with why, in Chinese) when empty,
// longer than kMaxRegistrationBytes, or bad hexadecimal.
std::optional<QByteArray> PacketBytes(const QString &text, QString *why = nullptr);
// The bytes shown to people: the text when it is printable ASCII, else "hex:…".
QString PacketText(QByteArrayView bytes);

// Collects the registration of one connection.
class RegistrationReader {
public:
    enum class State { Incomplete, Complete, TooLong };
    // Takes what came; Complete once a line end came.
    State feed(QByteArrayView bytes);
    // The gateway paused: what came so far is the registration (Complete),
    // or nothing came (Incomplete).
    State pause();
    State state() const { return m_state; }
    // Complete: the registration, trimmed.
    QByteArray registration() const { return m_registration; }
    // Complete: what came after the registration's line end.
    QByteArray rest() const { return m_rest; }
    int received() const { return m_received; }

private:
    State finish(qsizetype end, qsizetype next);
    QByteArray m_buffer;
    QByteArray m_registration;
    QByteArray m_rest;
    int m_received = 0;
    State m_state = State::Incomplete;
};

// The bytes of one registered connection, handed up as the RTU bytes they
// carry: a heartbeat (or the registration said again, which many gateways
// use as theirs) that comes between frames is passed over; inside a reply
// nothing is taken out. Where a frame ends is told by the length its first
// bytes announce (modbus::AnnouncedReplyLength); bytes that announce no
// reply are handed up one by one, so a heartbeat after them is still found.
// Bytes that may be the start of a heartbeat wait for the next ones, and so
// does a heartbeat that may be the start of the reply awaited (its station
// and function): a whole frame with a good CRC is a reply, not a heartbeat.
class HeartbeatFilter {
public:
    explicit HeartbeatFilter(QList<QByteArray> passOver = {});
    // The RTU bytes in `bytes`, in order.
    QByteArray take(QByteArrayView bytes);
    // A request went out: its reply may start like a heartbeat.
    void expect(QByteArrayView request);
    // Drops what waits and starts at a frame boundary, no reply awaited.
    void reset();
    // Heartbeats passed over since construction.
    int passedOver() const { return m_passedOver; }
    // Bytes held back (a possible start of a heartbeat).
    qsizetype waiting() const { return m_buffer.size(); }

private:
    QList<QByteArray> m_passOver;
    QByteArray m_buffer;   // not yet handed up, at a frame boundary
    int m_inFrame = 0;     // bytes of the current frame still to hand up
    bool m_expecting = false;
    char m_station = 0;    // of the reply awaited
    char m_function = 0;
    int m_passedOver = 0;
};

} // namespace gateway

// Any bytes from a gateway that connected to us, cut into packets anywhere:
// the registration reader never takes more than its limit nor a
// registration with blanks at its ends; the heartbeat filter loses nothing
// but whole heartbeats (what it hands up, what it holds and the heartbeats
// passed over add up to what came), and after a reset a whole reply with a
// good CRC comes out unchanged whatever the heartbeat.
//
// Input: one byte for the heartbeat's length (0-7), the heartbeat, then the
// bytes, each packet's length taken from the byte before it.
#include <cstddef>
#include <cstdint>

#include "link/Frames.h"
#include "link/Gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray all(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const int hbLength = std::min<int>(all[0] & 7, int(all.size()) - 1);
    const QByteArray heartbeat = all.mid(1, hbLength);
    const QByteArray stream = all.mid(1 + hbLength);

    QList<QByteArray> packets;
    for (qsizetype at = 0; at < stream.size();) {
        const int length = 1 + (static_cast<std::uint8_t>(stream[at]) % 32);
        packets.append(stream.mid(at, length));
        at += length;
    }

    gateway::RegistrationReader reader;
    for (const QByteArray &p : packets)
        if (reader.feed(p) != gateway::RegistrationReader::State::Incomplete)
            break;
    reader.pause();
    if (reader.state() == gateway::RegistrationReader::State::Complete) {
        const QByteArray r = reader.registration();
        if (r.isEmpty() || r.size() > gateway::kMaxRegistrationBytes || r.trimmed() != r)
            __builtin_trap();
    }

    gateway::HeartbeatFilter filter(heartbeat.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{heartbeat});
    if (!stream.isEmpty() && (stream[0] & 1))
        filter.expect(QByteArray::fromHex("010300000008"));
    qsizetype out = 0;
    for (const QByteArray &p : packets)
        out += filter.take(p).size();
    if (out + filter.waiting() + qsizetype(filter.passedOver()) * heartbeat.size() != stream.size())
        __builtin_trap();

    filter.reset();
    QByteArray reply = QByteArrayLiteral("\x01\x03\x10") + stream.left(16).leftJustified(16, '\0');
    modbus::AppendCrc(reply);
    if (filter.take(reply) != reply)
        __builtin_trap();
    return 0;
}

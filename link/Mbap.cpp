/*
 * Converts between RTU frames and Modbus TCP messages. FromRtu() checks the CRC and swaps it for a
 * header, Take() cuts one complete message off a receive buffer, and ToRtu() gives it a CRC again.
 */
#include "link/Mbap.h"

#include "link/Frames.h"

namespace mbap {

namespace {
// Unsigned, so that a byte from 0x80 up does not turn negative when shifted and joined.
std::uint8_t at(QByteArrayView bytes, qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); }
void append16(QByteArray &bytes, std::uint16_t value)
{
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}
} // namespace

QByteArray FromRtu(QByteArrayView frame, std::uint16_t transaction)
{
    // Station, function, CRC at least; a PDU of at most 253 bytes.
    if (frame.size() < 4 || frame.size() - 3 > kMaxPduBytes)
        return {};
    // The last index covered is the byte before the CRC: 5 in an 8-byte frame.
    const modbus::CrcBytes crc = modbus::Crc16(frame, static_cast<int>(frame.size()) - 3);
    if (at(frame, frame.size() - 2) != crc.CrcLow || at(frame, frame.size() - 1) != crc.CrcHigh)
        return {};
    const QByteArrayView unitAndPdu = frame.first(frame.size() - 2);
    QByteArray adu;
    adu.reserve(6 + unitAndPdu.size());
    append16(adu, transaction);
    append16(adu, 0);
    // The length counts unit id and PDU: an 8-byte RTU frame gives 6, and 12 bytes in all.
    append16(adu, static_cast<std::uint16_t>(unitAndPdu.size()));
    adu.append(unitAndPdu.data(), unitAndPdu.size());
    return adu;
}

QByteArray ToRtu(const Adu &adu)
{
    QByteArray frame;
    frame.reserve(adu.pdu.size() + 3);
    frame.append(static_cast<char>(adu.unit));
    frame.append(adu.pdu);
    modbus::AppendCrc(frame);
    return frame;
}

std::optional<Adu> Take(QByteArray &buffer, bool *broken)
{
    if (broken)
        *broken = false;
    if (buffer.size() < kHeaderBytes)
        return std::nullopt;
    const int protocol = at(buffer, 2) << 8 | at(buffer, 3);
    const int length = at(buffer, 4) << 8 | at(buffer, 5);
    // A unit id and a function code at least.
    if (protocol != 0 || length < 2 || length > kMaxPduBytes + 1) {
        // With a bad header nothing tells where the next message starts, so everything buffered is
        // dropped.
        buffer.clear();
        if (broken)
            *broken = true;
        return std::nullopt;
    }
    // An incomplete message stays in the buffer for a later call. Length 6 needs 12 bytes, and its
    // PDU is the last 5.
    if (buffer.size() < 6 + length)
        return std::nullopt;
    Adu adu;
    adu.transaction = static_cast<std::uint16_t>(at(buffer, 0) << 8 | at(buffer, 1));
    adu.unit = at(buffer, 6);
    adu.pdu = buffer.mid(kHeaderBytes, length - 1);
    buffer.remove(0, 6 + length);
    return adu;
}

} // namespace mbap

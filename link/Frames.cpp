/*
 * Builds register-read requests, computes the CRC that closes a frame, and renders bytes as hex
 * text. The CRC goes through a table worked out at compile time, and ReadRequestFrame() fills in
 * its six bytes before AppendCrc() closes them.
 */
#include "link/Frames.h"

#include <algorithm>
#include <array>

namespace modbus {

namespace {
// The register after eight shifts of a byte, for every byte: one look-up a
// byte instead of eight steps (every frame sent and every reply checked).
constexpr std::array<std::uint16_t, 256> CrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        auto reg = static_cast<std::uint16_t>(byte);
        // Bits leave at the low end, with 0xA001 mixed in whenever a 1 drops out. Byte 0x01
        // becomes 0xA001 after the first shift and 0xC0C1 after the eighth.
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001) : static_cast<std::uint16_t>(reg >> 1);
        table[std::size_t(byte)] = reg;
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = CrcTable();
} // namespace

CrcBytes Crc16(QByteArrayView bytes, int lastIndex)
{
    std::uint16_t reg = 0xFFFF;
    // Empty data makes this -1, so the loop is skipped and the register stays 0xFFFF.
    const qsizetype last = std::min<qsizetype>(lastIndex, bytes.size() - 1);
    for (qsizetype i = 0; i <= last; ++i)
        reg = static_cast<std::uint16_t>((reg >> 8) ^ kCrcTable[(reg ^ static_cast<std::uint8_t>(bytes[i])) & 0xFF]);
    return {static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(reg >> 8)};
}

void AppendCrc(QByteArray &frame)
{
    // Computed before either append: the CRC must not cover its own bytes.
    const CrcBytes crc = Crc16(frame, static_cast<int>(frame.size()) - 1);
    frame.append(static_cast<char>(crc.CrcLow));
    frame.append(static_cast<char>(crc.CrcHigh));
}

QString FormatHex(std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const QChar pair[2] = {QLatin1Char(digits[value >> 4]), QLatin1Char(digits[value & 0x0F])};
    return QString(pair, 2);
}

QString RequestText(QByteArrayView frame)
{
    QString text;
    text.reserve(frame.size() * 3);
    for (char byte : frame)
        text += FormatHex(static_cast<std::uint8_t>(byte)) + QLatin1Char(' ');
    return text;
}

QString ReplyText(QByteArrayView reply)
{
    QString text;
    text.reserve(reply.size() * 3);
    for (char byte : reply)
        text += QLatin1Char(' ') + FormatHex(static_cast<std::uint8_t>(byte));
    return text;
}

QByteArray ReadRequestFrame(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                            std::uint8_t count)
{
    // Start and count are single bytes with their high bytes fixed at zero, so neither can exceed
    // 255. Station 1, function 3, start 0, count 10 gives 01 03 00 00 00 0A C5 CD.
    QByteArray frame;
    frame.reserve(8);
    for (std::uint8_t b : {station, function, std::uint8_t{0}, start, std::uint8_t{0}, count})
        frame.append(static_cast<char>(b));
    AppendCrc(frame);
    return frame;
}

} // namespace modbus

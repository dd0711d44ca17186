#pragma once
// Byte-level framing shared by every request and reply: CRC-16/MODBUS, the
// two-digit hex rendering, the register-read request and the reply text.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace modbus {

// The two bytes of a CRC-16 as they travel: low byte first on the wire.
struct CrcBytes {
    std::uint8_t CrcLow = 0xFF;
    std::uint8_t CrcHigh = 0xFF;
};

// CRC-16/MODBUS over bytes[0..lastIndex]; a negative lastIndex covers nothing
// (both bytes 0xFF). lastIndex beyond the data is clamped to the last byte.
CrcBytes Crc16(QByteArrayView bytes, int lastIndex);

// Appends the CRC of everything in frame, low byte first.
void AppendCrc(QByteArray &frame);

// Two upper-case hex digits, "00" to "FF".
QString FormatHex(std::uint8_t value);

// Request text: every byte as two hex digits followed by one blank.
QString RequestText(QByteArrayView frame);

// Reply text: one blank before every byte's two hex digits.
QString ReplyText(QByteArrayView reply);

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;

// The 8-byte register read: station, function, 0, start, 0, count, CRC.
QByteArray ReadRequestFrame(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                            std::uint8_t count);

// Bytes a read-holding-registers reply for `count` registers takes.
constexpr int ReadReplyLength(int count) { return 2 * count + 5; }

} // namespace modbus

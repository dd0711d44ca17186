#pragma once
// The checks every reply passes before anything decodes it: a reply is taken
// for the request outstanding only when its CRC, station, function code and
// length (byte count, or the echo of a write) agree with that request. The
// bus scan uses the same checks to tell a module's answer from noise.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>

namespace modbus {

inline constexpr std::uint8_t kCoefficientFunction = 0x42;
inline constexpr std::uint8_t kExceptionFlag = 0x80;
inline constexpr int kExceptionReplyLength = 5;

// What the request that was sent allows its reply to be.
struct ExpectedReply {
    std::uint8_t station = 0;
    std::uint8_t function = 0;
    int length = 0;       // bytes of a normal (non-exception) reply
    int byteCount = -1;   // byte 2 of a normal reply; -1: no byte-count field
    QByteArray echo;      // not empty: a normal reply is exactly these bytes (a write's echo, CRC included)
};

// The reply a request frame calls for: function 3 (registers), the 10-byte
// coefficient write (its echo: station and bytes 1..6 of the frame, then a
// CRC) and the 8-byte coefficient read (13 bytes, byte count 8). Any other
// frame gives an expectation with length 0, which no reply passes.
ExpectedReply ExpectedReplyFor(QByteArrayView request);

enum class ReplyStatus {
    Valid,          // a normal reply to the request
    Exception,      // a well-formed exception reply from the right station
    Incomplete,     // fewer bytes than either kind of reply takes
    BadCrc,
    WrongStation,
    WrongFunction,
    WrongByteCount,
    NotEcho,        // a write's reply that is not the echo of the frame sent
    NoRequest,      // nothing outstanding that a reply could answer
};

// Checks the first bytes of `reply` (a normal reply's length, or five bytes
// for an exception) against `expected`. Bytes beyond that are not looked at.
ReplyStatus CheckReply(QByteArrayView reply, const ExpectedReply &expected);

// The exception code of a reply that CheckReply called an exception.
inline std::uint8_t ExceptionCode(QByteArrayView reply)
{
    return reply.size() > 2 ? static_cast<std::uint8_t>(reply[2]) : 0;
}

// The length the first bytes of `bytes` announce for a reply frame, whatever
// its CRC: 5 for an exception, 5 + the byte count for a register or coil
// read, 8 for a write's reply, 9 for the coefficient write's echo, 13 for the
// coefficient read-back. 0 when they announce no reply of these kinds, -1
// while too few bytes have come to tell.
int AnnouncedReplyLength(QByteArrayView bytes);

// A whole reply frame at the start of `bytes`, its CRC good: its length, else
// 0. Whose request it answers is for CheckReply to say; a frame found here
// that CheckReply does not take answers another station or another request.
int WholeReplyLength(QByteArrayView bytes);

// A short Chinese phrase for the operator: why a reply was not taken.
QString ReplyStatusText(ReplyStatus status);

// The standard Modbus exception codes in words ("非法功能", ...).
QString ExceptionText(std::uint8_t code);

} // namespace modbus

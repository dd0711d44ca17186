/*
 * Turns a sent request into the shape its reply must have and judges received bytes against that
 * shape. ExpectedReplyFor() fills the expectation and CheckReply() reads it, checking the CRC
 * before it compares the station. The two length functions need no request: they go by the
 * function code and byte 2, so a frame can be found before anyone knows whose it is. Nothing is
 * kept between calls.
 */
#include "link/ReplyCheck.h"

#include "link/Frames.h"

namespace modbus {

namespace {

// The cast keeps bytes from 0x80 up positive where char is signed: 0x83 reads as 131, not -125.
// The index is not checked here, so callers test the size first.
std::uint8_t At(QByteArrayView bytes, qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); }

bool CrcMatches(QByteArrayView frame)
{
    if (frame.size() < 3)
        return false;
    // An 8-byte frame passes 5, the index of the last byte before the CRC. The size test above
    // keeps this from going negative.
    const CrcBytes crc = Crc16(frame, static_cast<int>(frame.size()) - 3);
    return At(frame, frame.size() - 2) == crc.CrcLow && At(frame, frame.size() - 1) == crc.CrcHigh;
}

} // namespace

ExpectedReply ExpectedReplyFor(QByteArrayView request)
{
    ExpectedReply expected;
    if (request.size() < 2)
        return expected;
    expected.station = At(request, 0);
    expected.function = At(request, 1);
    if (expected.function == kReadHoldingRegisters && request.size() == 8) {
        const int count = At(request, 4) << 8 | At(request, 5);
        expected.length = ReadReplyLength(count);
        // The count field is one byte on the wire, hence the mask: 10 registers give 20, while 128
        // would give 256 and wrap to 0.
        expected.byteCount = (2 * count) & 0xFF;
    } else if (expected.function == kCoefficientFunction && request.size() == 10) {
        // A copy, so appending the CRC leaves the request alone and the expectation does not
        // depend on the caller's buffer.
        QByteArray echo = request.first(7).toByteArray();
        AppendCrc(echo);
        expected.length = static_cast<int>(echo.size());
        expected.echo = echo;
    } else if (expected.function == kCoefficientFunction && request.size() == 8) {
        expected.length = 13;
        expected.byteCount = 8;
    }
    return expected;
}

ReplyStatus CheckReply(QByteArrayView reply, const ExpectedReply &expected)
{
    if (expected.length <= 0)
        return ReplyStatus::NoRequest;
    // Tested before the normal length, since an exception's five bytes would mostly count as
    // incomplete there. Function 3 comes back as 0x83. With fewer than five bytes the test fails
    // and the length check below decides.
    if (reply.size() >= 2 && At(reply, 1) == (expected.function | kExceptionFlag)
        && reply.size() >= kExceptionReplyLength) {
        const QByteArrayView frame = reply.first(kExceptionReplyLength);
        if (!CrcMatches(frame))
            return ReplyStatus::BadCrc;
        return At(frame, 0) == expected.station ? ReplyStatus::Exception : ReplyStatus::WrongStation;
    }
    if (reply.size() < expected.length)
        return ReplyStatus::Incomplete;
    const QByteArrayView frame = reply.first(expected.length);
    if (!CrcMatches(frame))
        return ReplyStatus::BadCrc;
    if (At(frame, 0) != expected.station)
        return ReplyStatus::WrongStation;
    if (At(frame, 1) != expected.function)
        return ReplyStatus::WrongFunction;
    if (!expected.echo.isEmpty())
        return frame == QByteArrayView(expected.echo) ? ReplyStatus::Valid : ReplyStatus::NotEcho;
    if (expected.byteCount >= 0 && At(frame, 2) != expected.byteCount)
        return ReplyStatus::WrongByteCount;
    return ReplyStatus::Valid;
}

int AnnouncedReplyLength(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return -1;
    const std::uint8_t function = At(bytes, 1);
    if (function & kExceptionFlag)
        return kExceptionReplyLength;
    switch (function) {
    case 1:
    case 2:
    case kReadHoldingRegisters:
    case 4:
        // Station, function, count and two CRC bytes surround the data: a count of 20 announces
        // 25.
        return bytes.size() < 3 ? -1 : 5 + At(bytes, 2);
    case 5:
    case 6:
    case 15:
    case 16:
        return 8;
    case kCoefficientFunction:
        // The read-back's byte count is 8; the write's echo carries the selector 1 or 2 there.
        if (bytes.size() < 3)
            return -1;
        return At(bytes, 2) == 8 ? 13 : At(bytes, 2) == 1 || At(bytes, 2) == 2 ? 9 : 0;
    default:
        return 0;
    }
}

int WholeReplyLength(QByteArrayView bytes)
{
    const int length = AnnouncedReplyLength(bytes);
    // Both -1 (too early to tell) and 0 (no known reply) end as 0 here.
    if (length <= 0 || bytes.size() < length)
        return 0;
    return CrcMatches(bytes.first(length)) ? length : 0;
}

QString ReplyStatusText(ReplyStatus status)
{
    switch (status) {
    case ReplyStatus::Valid: return QStringLiteral("应答正确");
    case ReplyStatus::Exception: return QStringLiteral("模块返回异常应答");
    case ReplyStatus::Incomplete: return QStringLiteral("应答不完整");
    case ReplyStatus::BadCrc: return QStringLiteral("应答校验码错误");
    case ReplyStatus::WrongStation: return QStringLiteral("应答站号与请求不符");
    case ReplyStatus::WrongFunction: return QStringLiteral("应答功能码与请求不符");
    case ReplyStatus::WrongByteCount: return QStringLiteral("应答字节数与请求不符");
    case ReplyStatus::NotEcho: return QStringLiteral("写入应答与发送的命令不符");
    case ReplyStatus::NoRequest: return QStringLiteral("没有等待应答的请求");
    }
    return {};
}

QString ExceptionText(std::uint8_t code)
{
    switch (code) {
    case 1: return QStringLiteral("非法功能");
    case 2: return QStringLiteral("非法数据地址");
    case 3: return QStringLiteral("非法数据值");
    case 4: return QStringLiteral("从站设备故障");
    case 5: return QStringLiteral("确认");
    case 6: return QStringLiteral("从站设备忙");
    default: return QStringLiteral("异常码%1").arg(code);
    }
}

} // namespace modbus

/*
 * Builds coefficient write frames, derives their expected reply and reads the value back out of
 * one.
 */
#include "messages/CoefficientWrite.h"

#include "calibration/Calibration.h"

namespace message::coefficient_write {

QByteArray Frame(std::uint8_t station, std::uint8_t selector, std::uint8_t channel, std::uint32_t value)
{
    return calibration::CoefficientWriteFrame(station, selector, channel, value);
}

modbus::ExpectedReply Expected(const QByteArray &frame) { return modbus::ExpectedReplyFor(frame); }

std::uint32_t ValueOf(const QByteArray &frame)
{
    if (frame.size() < 7)
        return 0;
    // Low byte first: 0x34, 0x12, 0x01 in bytes 4 to 6 give 0x011234, or 70196.
    return std::uint8_t(frame[4]) | std::uint32_t(std::uint8_t(frame[5])) << 8 | std::uint32_t(std::uint8_t(frame[6])) << 16;
}

} // namespace message::coefficient_write

#pragma once
// The coefficient write (function 0x42, 10 bytes): selector 1 slope or 2
// offset, channel 1..8, the value as 24 bits least significant byte first.
// The module confirms by echoing the first seven bytes with a CRC of their own.

#include <QByteArray>
#include <cstdint>

#include "link/ReplyCheck.h"

namespace message::coefficient_write {

inline constexpr std::uint8_t kSelectSlope = 1;
inline constexpr std::uint8_t kSelectOffset = 2;

QByteArray Frame(std::uint8_t station, std::uint8_t selector, std::uint8_t channel, std::uint32_t value);
modbus::ExpectedReply Expected(const QByteArray &frame);
// The value a write frame carries.
std::uint32_t ValueOf(const QByteArray &frame);

} // namespace message::coefficient_write

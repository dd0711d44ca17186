#pragma once
// The coefficient read-back (function 0x42, 8 bytes: station, 0x42, 0, 0, 4,
// channel): a 13-byte reply with the stored slope in bytes 3..5 and the
// offset in bytes 7..9. The reply does not name its channel; it belongs to
// the request it answers.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

#include "link/ReplyCheck.h"
#include "parameters/Parameters.h"

namespace message::coefficient_read {

QByteArray Frame(std::uint8_t station, std::uint8_t channel);
modbus::ExpectedReply Expected(std::uint8_t station, std::uint8_t channel);
std::optional<parameters::Coefficients> Decode(QByteArrayView reply);

} // namespace message::coefficient_read

/*
 * Ties the coefficient read-back to its frame: the expected reply is derived from the request
 * itself, and decoding is left to the parameters code.
 */
#include "messages/CoefficientReadBack.h"

namespace message::coefficient_read {

QByteArray Frame(std::uint8_t station, std::uint8_t channel) { return parameters::ReadRequestFrame(station, channel); }

modbus::ExpectedReply Expected(std::uint8_t station, std::uint8_t channel)
{
    return modbus::ExpectedReplyFor(Frame(station, channel));
}

std::optional<parameters::Coefficients> Decode(QByteArrayView reply) { return parameters::DecodeReply(reply); }

} // namespace message::coefficient_read

/*
 * Builds the read request for a calibration plan, derives the expected reply from that same frame,
 * and decodes the counts into box texts.
 */
#include "messages/CalibrationCountRead.h"

#include "link/Frames.h"

namespace message::count_read {

QByteArray Frame(std::uint8_t station, const calibration::ReadPlan &plan)
{
    return modbus::ReadRequestFrame(station, modbus::kReadHoldingRegisters, plan.start, plan.count);
}

modbus::ExpectedReply Expected(std::uint8_t station, const calibration::ReadPlan &plan)
{
    return modbus::ExpectedReplyFor(Frame(station, plan));
}

std::optional<QList<calibration::BoxText>> Decode(QByteArrayView reply, const calibration::ReadPlan &plan)
{
    // The reply length follows from plan.count, so Decode needs the plan its request was built
    // from.
    return calibration::DecodeCounts(reply, modbus::ReadReplyLength(plan.count), plan.targetIndex);
}

} // namespace message::count_read

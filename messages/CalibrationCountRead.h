#pragma once
// The calibration count read: a function-3 read of the raw counts (channel c
// at register 7 + c), one channel or all eight, filling txtValueR from the
// box the button stands for.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>
#include <optional>

#include "calibration/Calibration.h"
#include "link/ReplyCheck.h"

namespace message::count_read {

QByteArray Frame(std::uint8_t station, const calibration::ReadPlan &plan);
modbus::ExpectedReply Expected(std::uint8_t station, const calibration::ReadPlan &plan);

// The boxes the reply fills, from plan.targetIndex on; nullopt when it is no
// function-3 reply.
std::optional<QList<calibration::BoxText>> Decode(QByteArrayView reply, const calibration::ReadPlan &plan);

} // namespace message::count_read

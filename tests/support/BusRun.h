#pragma once
// One transaction through a bus, waited for in the test's event loop, and the
// module's eight-channel temperature read, as the tests of the transports
// under the bus master send them.

#include <QByteArray>
#include <QTest>
#include <cstdint>
#include <optional>

#include "bus/Bus.h"
#include "link/Frames.h"
#include "sim/PtyModule.h"

namespace testsupport {

// Submits `t` and waits up to `waitMs` for its one outcome; an empty result
// when none came.
inline bus::Result RunOne(bus::Bus &bus, const bus::Transaction &t, int waitMs)
{
    std::optional<bus::Result> result;
    bus.submit(t, nullptr, [&result](const bus::Result &r) { result = r; });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, waitMs))
        return {};
    return *result;
}

inline QByteArray TemperatureFrame(std::uint8_t station = sim::kDefaultStation)
{
    return modbus::ReadRequestFrame(station, modbus::kReadHoldingRegisters, 0, 8);
}

} // namespace testsupport

// Any reply bytes, with any expected length and target box, into every reply
// decoder: no crash, no read past the bytes, no box outside the window's.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "acquisition/Temperatures.h"
#include "calibration/Calibration.h"
#include "link/ReplyCheck.h"
#include "parameters/Parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first three bytes choose the request state the reply meets.
    const int expectedLength = static_cast<std::int16_t>(data[0] << 8 | data[1]);
    const int targetIndex = static_cast<std::int8_t>(data[2]);
    // An exact-size copy, so that AddressSanitizer sees any read past the end.
    const std::size_t length = size - 3;
    auto *reply = new char[length ? length : 1];
    std::memcpy(reply, data + 3, length);
    const QByteArrayView bytes(reply, static_cast<qsizetype>(length));

    const auto temperatures = acquisition::DecodeTemperatures(bytes, expectedLength, QLocale::c());
    for (const auto &box : temperatures.boxes)
        if (box.index < 0 || box.index > 7)
            __builtin_trap();
    if (const auto counts = calibration::DecodeCounts(bytes, expectedLength, targetIndex))
        for (const auto &box : *counts)
            if (box.index < 0 || box.index > 15)
                __builtin_trap();
    if (const auto coefficients = parameters::DecodeReply(bytes))
        if (length < 10)
            __builtin_trap();
    // The framing that finds other requests' replies never reaches past the bytes.
    const int whole = modbus::WholeReplyLength(bytes);
    if (whole < 0 || whole > static_cast<int>(length) || (whole > 0 && modbus::AnnouncedReplyLength(bytes) != whole))
        __builtin_trap();
    delete[] reply;
    return 0;
}

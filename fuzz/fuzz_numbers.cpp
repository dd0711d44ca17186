// Any text typed into a box: the number reader never crashes, agrees with
// itself, and every general number text it writes reads back to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "app/Numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool numeric = numbers::IsNumeric(text);
    const auto value = numbers::ParseNumber(text);
    if (value && !numeric)
        __builtin_trap();
    if (const auto whole = numbers::WholeRounded(text, 0, 16777215); whole && (*whole < 0 || *whole > 16777215))
        __builtin_trap();
    if (const auto whole = numbers::WholeFloor(text, 0, 255); whole && (*whole < 0 || *whole > 255))
        __builtin_trap();
    if (value) {
        const QString general = numbers::GeneralText(*value);
        const auto back = numbers::ParseNumber(general);
        if (!back || numbers::GeneralText(*back) != general)
            __builtin_trap();
    }
    if (size >= 2) {
        const int tenths = static_cast<std::int16_t>(data[0] << 8 | data[1]);
        if (numbers::TenthsText(tenths, QLocale::c()).isEmpty())
            __builtin_trap();
    }
    return 0;
}

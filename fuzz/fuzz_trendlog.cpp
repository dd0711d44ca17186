// Any bytes as a log file for the trend page, in three locales and cut into
// two pieces anywhere: never a crash; every non-blank line is either a
// reading or skipped; a piece boundary changes nothing; values are finite or
// NaN (no value), times finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QLocale>

#include "trend/LogReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const trend::LogFormat formats[] = {trend::LogFormat(QLocale(QStringLiteral("zh_CN"))),
                                               trend::LogFormat(QLocale(QStringLiteral("en_US"))),
                                               trend::LogFormat(QLocale(QStringLiteral("de_DE")))};
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % (qsizetype(size) + 1) : 0;
    for (const trend::LogFormat &format : formats) {
        std::vector<trend::Reading> whole;
        trend::LogCounts wholeCounts;
        if (trend::ReadLogLines(bytes, true, format, whole, wholeCounts) != bytes.size())
            __builtin_trap();
        if (qint64(whole.size()) != wholeCounts.read)
            __builtin_trap();
        for (const trend::Reading &r : whole) {
            if (!std::isfinite(r.time))
                __builtin_trap();
            for (float v : r.celsius)
                if (std::isinf(v))
                    __builtin_trap();
        }
        std::vector<trend::Reading> pieces;
        trend::LogCounts counts;
        QByteArray pending(bytes.first(cut).toByteArray());
        const qsizetype used = trend::ReadLogLines(pending, false, format, pieces, counts);
        if (used < 0 || used > pending.size())
            __builtin_trap();
        pending.remove(0, used);
        pending += bytes.sliced(cut).toByteArray();
        trend::ReadLogLines(pending, true, format, pieces, counts);
        if (counts.read != wholeCounts.read || counts.skipped != wholeCounts.skipped || pieces.size() != whole.size())
            __builtin_trap();
        for (std::size_t i = 0; i < whole.size(); ++i)
            if (pieces[i].time != whole[i].time)
                __builtin_trap();
    }
    return 0;
}

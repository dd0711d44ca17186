// Any bytes as a log file for the trend page, in three locales and cut into
// two pieces anywhere: never a crash; every non-blank line is either a
// reading or skipped; a piece boundary changes nothing; values are finite or
// NaN (no value), times finite; a format that remembers the stamps it read
// answers every line as one that has read nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    // Pristine copies are never used for reading: copied, they have seen nothing.
    static const trend::LogFormat pristine[] = {formats[0], formats[1], formats[2]};
    for (std::size_t k = 0; k < 3; ++k) {
        const trend::LogFormat &format = formats[k];
        // Line by line (at most a few dozen), remembering against fresh.
        qsizetype start = 0;
        for (int n = 0; n < 48 && start <= bytes.size(); ++n) {
            qsizetype end = bytes.indexOf('\n', start);
            if (end < 0)
                end = bytes.size();
            const QByteArrayView line = bytes.sliced(start, end - start);
            const trend::LogFormat fresh = pristine[k];
            const std::optional<trend::Reading> got = trend::ParseLogLine(line, format);
            const std::optional<trend::Reading> want = trend::ParseLogLine(line, fresh);
            if (got.has_value() != want.has_value() || (got && got->time != want->time))
                __builtin_trap();
            start = end + 1;
        }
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

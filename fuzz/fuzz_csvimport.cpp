// Any bytes as another program's CSV for the trend page: the guess and the
// preview never crash; the layout guessed, read over the bytes whole and cut
// into two pieces anywhere, gives the same readings; every non-blank line is
// a reading or skipped; times and values are finite (NaN: no value, also
// for a number beyond single precision); the
// remembered choice reads back as written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trend/CsvImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % (qsizetype(size) + 1) : 0;
    const trend::CsvPreview preview = trend::PreviewCsv(bytes, true);
    if (preview.rows.size() > trend::kPreviewRows || preview.rowsRead > preview.rowsTried)
        __builtin_trap();
    // The guessed layout, and the same with a Qt format and two time columns.
    trend::CsvLayout layouts[2] = {preview.layout, preview.layout};
    layouts[1].timeForm = trend::CsvTimeForm::QtFormat;
    layouts[1].qtFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    layouts[1].timeInTwoColumns = !layouts[1].timeInTwoColumns;
    layouts[1].decimalComma = !layouts[1].decimalComma;
    for (const trend::CsvLayout &layout : layouts) {
        const trend::CsvPreview shown = trend::PreviewCsv(bytes, true, layout);
        if (shown.rowsRead > shown.rowsTried)
            __builtin_trap();
        const trend::CsvReader reader(layout);
        std::vector<trend::Reading> whole;
        trend::LogCounts wholeCounts;
        bool tooLong = false;
        const qsizetype used = trend::ReadCsvLines(bytes, true, reader, whole, wholeCounts, &tooLong);
        if (!tooLong && used != bytes.size())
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
        if (tooLong)
            continue;
        const trend::CsvReader again(layout);
        std::vector<trend::Reading> pieces;
        trend::LogCounts counts;
        QByteArray pending(bytes.first(cut).toByteArray());
        const qsizetype first = trend::ReadCsvLines(pending, false, again, pieces, counts);
        if (first < 0 || first > pending.size())
            __builtin_trap();
        pending.remove(0, first);
        pending += bytes.sliced(cut).toByteArray();
        trend::ReadCsvLines(pending, true, again, pieces, counts);
        // A cut between CR and LF reads as two line ends: an empty line, neither read nor skipped.
        if (counts.read != wholeCounts.read || counts.skipped != wholeCounts.skipped || pieces.size() != whole.size())
            __builtin_trap();
        for (std::size_t i = 0; i < whole.size(); ++i)
            if (pieces[i].time != whole[i].time)
                __builtin_trap();
    }
    for (const bool guessed : {false, true}) {
        const auto back = trend::ParseCsvLayoutJson(trend::CsvLayoutJson(preview.layout, guessed));
        if (!back || back->second != guessed || (!guessed && !(back->first == preview.layout)))
            __builtin_trap();
    }
    return 0;
}

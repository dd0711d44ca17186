/*
 * Turns delimited text into readings in two stages. PreviewCsv tries the first lines of a file to
 * guess or check a CsvLayout, and ReadCsvLines then feeds the bytes, piece by piece, through a
 * CsvReader built on that layout. Both split lines with ForEachCell, whose cells are views into
 * the input or into a scratch buffer, so those must outlive the cells. A line without a readable
 * time is skipped, while an unreadable value only leaves its channel NaN. CsvReader's const
 * methods change its cached hour and scratch buffer, so one reader must not be used from two
 * threads at once.
 */
#include "trend/CsvImport.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "app/TextEncoding.h"

namespace trend {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips spaces and tabs only, by narrowing the view; nothing is copied.
QByteArrayView Trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && IsBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && IsBlank(v.back()))
        v.chop(1);
    return v;
}

// Applied to single lines as well as to the whole text, so a mark at the start of a later line, as
// in joined files, is dropped too.
QByteArrayView WithoutBom(QByteArrayView v)
{
    return v.startsWith("\xEF\xBB\xBF") ? v.sliced(3) : v;
}

// Calls `cell(index, text)` for each cell of a line; stops when it returns false.
template <typename F>
void ForEachCell(QByteArrayView line, char separator, std::vector<QByteArray> &unquoted, F &&cell)
{
    // With a space as separator, a run of blanks separates once, and blanks at either end make no
    // cell. With the others each separator counts: "a,,b" has three cells, and "a," has two, the
    // last one empty.
    line = WithoutBom(line);
    const bool blanks = separator == ' ';
    qsizetype i = 0;
    const qsizetype n = line.size();
    int index = 0;
    if (blanks)
        while (i < n && IsBlank(line[i]))
            ++i;
    if (blanks && i == n)
        return;
    for (;;) {
        // Lets a quote that follows spaces still open a quoted cell. Tabs are not skipped here,
        // because a tab may be the separator.
        while (i < n && line[i] == ' ' && !blanks)
            ++i;
        QByteArrayView text;
        if (i < n && line[i] == '"') {
            // A quoted cell: up to the closing quote, "" being one quote.
            const qsizetype start = ++i;
            bool doubled = false;
            // Without a closing quote the cell runs to the end of the line. Lines are split before
            // cells, so a quoted cell cannot contain a line break.
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        doubled = true;
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            text = line.sliced(start, i - start);
            if (i < n)
                ++i; // the closing quote
            if (doubled) {
                // One slot per cell index, so the views of earlier cells in this line stay valid;
                // growing the vector moves the arrays but not their heap text. The next line that
                // unquotes a cell at this index overwrites the slot.
                if (unquoted.size() <= std::size_t(index))
                    unquoted.resize(std::size_t(index) + 1);
                QByteArray &copy = unquoted[std::size_t(index)];
                copy = text.toByteArray();
                copy.replace("\"\"", "\"");
                text = copy;
            }
            // Anything between the closing quote and the separator is dropped.
            while (i < n && !(blanks ? IsBlank(line[i]) : line[i] == separator))
                ++i;
        } else {
            const qsizetype start = i;
            while (i < n && !(blanks ? IsBlank(line[i]) : line[i] == separator))
                ++i;
            text = line.sliced(start, i - start);
        }
        // Blanks are trimmed even from inside quotes.
        if (!cell(index, Trimmed(text)))
            return;
        ++index;
        // Checked before stepping over the separator: a line ending in a separator goes round once
        // more and yields its empty last cell.
        if (i >= n)
            return;
        ++i; // the separator
        if (blanks) {
            while (i < n && IsBlank(line[i]))
                ++i;
            if (i == n)
                return;
        }
    }
}

// The lines of `bytes` (CR, LF or CR LF), the last one only when `all`.
std::vector<QByteArrayView> Lines(QByteArrayView bytes, bool all)
{
    // The views point into `bytes`, which must outlive them.
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        lines.push_back(bytes.sliced(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A piece without a line end may be a line cut in half, so it counts only when the caller
    // knows that nothing follows.
    if (all && start < bytes.size())
        lines.push_back(bytes.sliced(start));
    return lines;
}

// A line holding just an empty quoted cell counts as blank too.
bool BlankLine(QByteArrayView line)
{
    line = Trimmed(WithoutBom(line));
    return line.isEmpty() || line == "\"\"";
}

// Reads a cell as a number only if the whole cell is one. Thousands separators are refused rather
// than guessed: "1,234" is no value with a decimal point, and neither is "1.234,5" with a decimal
// comma.
std::optional<double> Number(QByteArrayView cell, bool decimalComma)
{
    cell = Trimmed(cell);
    // std::from_chars does not accept a leading plus.
    if (cell.startsWith('+'))
        cell = cell.sliced(1);
    // The limit keeps the copy below inside `buffer`.
    if (cell.isEmpty() || cell.size() > 40)
        return std::nullopt;
    char buffer[48];
    for (qsizetype i = 0; i < cell.size(); ++i) {
        char c = cell[i];
        if (c == ',' && decimalComma)
            c = '.';
        else if (c == ',' || (c == '.' && decimalComma))
            return std::nullopt;
        // Only digits, sign, point and exponent: "nan", "inf", hex are no values.
        if (!IsDigit(c) && c != '.' && c != '-' && c != 'e' && c != 'E' && c != '+')
            return std::nullopt;
        buffer[i] = c;
    }
    double v = 0;
    // from_chars ignores the locale, so the result does not depend on the system's decimal sign.
    // It may stop early, as in "12-3"; the check of `end` turns that into no value.
    const auto [end, error] = std::from_chars(buffer, buffer + cell.size(), v);
    // The curves keep single precision: a value beyond it is none, not infinity.
    if (error != std::errc() || end != buffer + cell.size() || !std::isfinite(v)
        || std::abs(v) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    return v;
}

// Needed only for text that is shown; times and numbers are parsed from the raw bytes.
QString CellText(QByteArrayView cell, textfiles::Encoding encoding)
{
    QString text;
    textfiles::DecodePiece(cell, encoding, text);
    return text;
}

} // namespace

// A column of -1 means that the channel is not read.
bool CsvLayout::anyChannel() const
{
    return std::any_of(channelColumn.begin(), channelColumn.end(), [](int c) { return c >= 0; });
}

// The cells are valid only as long as `line` and until `unquoted` is used for another line.
// Splitting stops at 1024 cells, which keeps a line made of separators from growing the list
// without bound.
QList<QByteArrayView> SplitCsvLine(QByteArrayView line, char separator, std::vector<QByteArray> &unquoted)
{
    QList<QByteArrayView> cells;
    ForEachCell(line, separator, unquoted, [&cells](int, QByteArrayView text) {
        cells.append(text);
        return cells.size() < 1024;
    });
    return cells;
}

CsvReader::CsvReader(const CsvLayout &layout) : m_layout(layout) {}

std::optional<double> CsvReader::localEpoch(int year, int month, int day, int hour, int minute, int second,
                                            int msec) const
{
    // Second 60 is let through for leap seconds and simply runs on into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // A unique number for each hour: month fits below 16, day below 32 and hour below 24. Rows
    // that follow each other mostly share it, which saves the costly local time conversion.
    const qint64 key = ((qint64(year) * 16 + month) * 32 + day) * 24 + hour;
    if (key != m_cachedHour) {
        const QDate date(year, month, day);
        if (!date.isValid())
            return std::nullopt;
        const QDateTime start(date, QTime(hour, 0));
        if (!start.isValid())
            return std::nullopt;
        // Stored only after the date has proved valid, so a hit needs no second check; 31 April is
        // refused each time.
        m_cachedHour = key;
        m_cachedHourStart = double(start.toMSecsSinceEpoch()) / 1000.0;
    }
    // Minutes and seconds are added to the hour's start: 14:07:09 is the start of 14:00 plus 429
    // s.
    return m_cachedHourStart + minute * 60 + second + msec / 1000.0;
}

// Date and time as digit groups with any of "-/.: T" between them: three
// date groups in the form's order, then hours, minutes, optional seconds
// with a fraction, then optional AM/PM and a zone (Z, +hh:mm, -hhmm).
std::optional<double> CsvReader::fields(QByteArrayView cell, CsvTimeForm form) const
{
    // Groups in the order they appear in the cell: three for the date, then hour, minute and
    // second. `digits` keeps their lengths, which later tell a four-digit year from a day or
    // month.
    int group[6] = {0, 0, 0, 0, 0, 0};
    int digits[6] = {0, 0, 0, 0, 0, 0};
    int groups = 0, msec = 0;
    qsizetype i = 0;
    const qsizetype n = cell.size();
    std::optional<int> zoneMinutes;
    int twelve = 0; // 1: AM, 2: PM
    while (i < n) {
        const char c = cell[i];
        if (IsDigit(c)) {
            if (groups == 6)
                return std::nullopt;
            int value = 0, count = 0;
            while (i < n && IsDigit(cell[i])) {
                // A group of more than four digits is refused, so an undivided date such as
                // 20240305 does not read as a time.
                if (++count > 4)
                    return std::nullopt;
                value = value * 10 + (cell[i] - '0');
                ++i;
            }
            group[groups] = value;
            digits[groups] = count;
            ++groups;
            // Only the seconds can have a fraction; an earlier point is a separator, as in
            // 05.03.2024.
            if (groups == 6 && i + 1 < n && (cell[i] == '.' || cell[i] == ',') && IsDigit(cell[i + 1])) {
                // Fraction of the second: milliseconds kept, the rest dropped.
                ++i;
                int scale = 100;
                while (i < n && IsDigit(cell[i])) {
                    // The scale runs 100, 10, 1, 0, so ".1234" gives 100 + 20 + 3 = 123 ms and
                    // further digits add nothing.
                    msec += scale * (cell[i] - '0');
                    scale /= 10;
                    ++i;
                }
            }
            continue;
        }
        if (groups >= 5 && (c == 'Z' || c == 'z') && i + 1 == n) {
            zoneMinutes = 0;
            ++i;
            continue;
        }
        // Before hour and minute have been read, a minus is a date separator; after them it starts
        // a zone.
        if (groups >= 5 && (c == '+' || (c == '-' && groups >= 5))) {
            // +hh:mm, +hhmm, +hh
            int h = 0, m = 0, count = 0;
            qsizetype j = i + 1;
            while (j < n && IsDigit(cell[j]) && count < 2) {
                h = h * 10 + (cell[j++] - '0');
                ++count;
            }
            if (count != 2)
                return std::nullopt;
            if (j < n && cell[j] == ':')
                ++j;
            count = 0;
            while (j < n && IsDigit(cell[j]) && count < 2) {
                m = m * 10 + (cell[j++] - '0');
                ++count;
            }
            // Minutes may be left out, but a single digit or any text after the zone is refused.
            if ((count != 0 && count != 2) || j != n || h > 14 || m > 59)
                return std::nullopt;
            // Minutes east of UTC: "+08:00" gives 480 and "-0530" gives -330.
            zoneMinutes = (c == '-' ? -1 : 1) * (h * 60 + m);
            i = j;
            continue;
        }
        if (groups >= 5 && (c == 'A' || c == 'a' || c == 'P' || c == 'p') && i + 1 < n
            && (cell[i + 1] == 'M' || cell[i + 1] == 'm')) {
            twelve = (c == 'A' || c == 'a') ? 1 : 2;
            i += 2;
            continue;
        }
        // Separators are skipped without checking which one stands where; the number and length of
        // the groups decide.
        if (c == '-' || c == '/' || c == '.' || c == ':' || c == ' ' || c == 'T' || c == '\t') {
            ++i;
            continue;
        }
        return std::nullopt;
    }
    // A date alone means midnight. Four groups would be an hour without minutes, which is refused.
    if (groups != 3 && groups != 5 && groups != 6)
        return std::nullopt;
    int year = 0, month = 0, day = 0;
    switch (form) {
    case CsvTimeForm::YearMonthDay:
        // The year must have four digits, which keeps a day-first date from being taken for a
        // year-first one.
        if (digits[0] != 4 || digits[1] > 2 || digits[2] > 2)
            return std::nullopt;
        year = group[0], month = group[1], day = group[2];
        break;
    case CsvTimeForm::DayMonthYear:
        if (digits[2] != 4 || digits[0] > 2 || digits[1] > 2)
            return std::nullopt;
        day = group[0], month = group[1], year = group[2];
        break;
    case CsvTimeForm::MonthDayYear:
        if (digits[2] != 4 || digits[0] > 2 || digits[1] > 2)
            return std::nullopt;
        month = group[0], day = group[1], year = group[2];
        break;
    default:
        return std::nullopt;
    }
    int hour = group[3], minute = group[4], second = group[5];
    // The hour may have one digit, but minutes and seconds need two.
    if (groups > 3 && (digits[3] > 2 || digits[4] != 2 || (groups == 6 && digits[5] != 2)))
        return std::nullopt;
    if (twelve) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // 12 AM becomes 0, 12 PM stays 12 and 2 PM becomes 14.
        hour = hour % 12 + (twelve == 2 ? 12 : 0);
    }
    // Without a zone the time is local.
    if (!zoneMinutes)
        return localEpoch(year, month, day, hour, minute, second, msec);
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const double days = double(date.toJulianDay() - QDate(1970, 1, 1).toJulianDay());
    // With a zone the time is computed in UTC without the local rules: 14:07 at +08:00 subtracts
    // 28800 s and gives 06:07 UTC.
    return days * 86400.0 + hour * 3600 + minute * 60 + second + msec / 1000.0 - *zoneMinutes * 60.0;
}

// Gives seconds since the epoch in the layout's form. Auto must have been replaced by a definite
// form before reading; here it yields no time.
std::optional<double> CsvReader::time(QByteArrayView cell) const
{
    cell = Trimmed(cell);
    if (cell.isEmpty())
        return std::nullopt;
    switch (m_layout.timeForm) {
    case CsvTimeForm::UnixSeconds:
    case CsvTimeForm::UnixMillis: {
        const std::optional<double> v = Number(cell, false);
        if (!v || *v < 0)
            return std::nullopt;
        const double seconds = m_layout.timeForm == CsvTimeForm::UnixMillis ? *v / 1000.0 : *v;
        // Up to the year 2286: beyond is no time stamp of a reading.
        if (seconds >= 1e10)
            return std::nullopt;
        return seconds;
    }
    case CsvTimeForm::QtFormat: {
        if (m_layout.qtFormat.isEmpty())
            return std::nullopt;
        const QDateTime t = QDateTime::fromString(QString::fromUtf8(cell), m_layout.qtFormat);
        if (!t.isValid())
            return std::nullopt;
        return double(t.toMSecsSinceEpoch()) / 1000.0;
    }
    case CsvTimeForm::Auto:
        return std::nullopt;
    default:
        return fields(cell, m_layout.timeForm);
    }
}

// For a single cell. Each call makes a new reader, so no cached hour carries over; for many cells,
// keep one reader.
std::optional<double> CsvReader::Time(QByteArrayView cell, CsvTimeForm form, const QString &qtFormat)
{
    CsvLayout layout;
    layout.timeForm = form;
    layout.qtFormat = qtFormat;
    return CsvReader(layout).time(cell);
}

std::optional<double> CsvReader::value(QByteArrayView cell) const { return Number(cell, m_layout.decimalComma); }

std::optional<Reading> CsvReader::line(QByteArrayView text) const
{
    const CsvLayout &l = m_layout;
    // The last column that matters; cells after it are not parsed.
    int last = l.timeColumn + (l.timeInTwoColumns ? 1 : 0);
    for (int c : l.channelColumn)
        last = std::max(last, c);
    QByteArrayView timeCell, dayTime;
    Reading r;
    r.celsius.fill(std::numeric_limits<float>::quiet_NaN());
    ForEachCell(text, l.separator, m_unquoted, [&](int index, QByteArrayView cell) {
        if (index == l.timeColumn)
            timeCell = cell;
        else if (l.timeInTwoColumns && index == l.timeColumn + 1)
            dayTime = cell;
        // Each channel is compared on its own, so one column may feed several channels.
        for (int ch = 0; ch < kChannels; ++ch)
            if (l.channelColumn[std::size_t(ch)] == index)
                if (const std::optional<double> v = value(cell))
                    r.celsius[std::size_t(ch)] = float(*v);
        return index < last;
    });
    std::optional<double> t;
    if (l.timeInTwoColumns) {
        // The limit of 60 leaves room in `joined` for the space between the two parts.
        if (timeCell.isEmpty() || dayTime.isEmpty() || timeCell.size() + dayTime.size() > 60)
            return std::nullopt;
        char joined[64];
        std::copy(timeCell.begin(), timeCell.end(), joined);
        joined[timeCell.size()] = ' ';
        std::copy(dayTime.begin(), dayTime.end(), joined + timeCell.size() + 1);
        t = time(QByteArrayView(joined, timeCell.size() + 1 + dayTime.size()));
    } else {
        // A line too short to reach the time column leaves timeCell empty, which reads as no time.
        t = time(timeCell);
    }
    if (!t)
        return std::nullopt;
    r.time = *t;
    return r;
}

// Returns how many bytes are used up. The caller passes the rest again with more data behind it,
// and sets `atEnd` on the last piece so that a final line without a line end is read. Blank lines
// are not counted; title rows count as skipped.
qsizetype ReadCsvLines(QByteArrayView bytes, bool atEnd, const CsvReader &reader, std::vector<Reading> &out,
                       LogCounts &counts, bool *tooLong)
{
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (;;) {
        qsizetype end = start;
        while (end < n && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        // Tested before asking whether the line is complete, so endless text without a line break
        // stops here instead of being collected. Readings from the lines before it are already in
        // `out`.
        if (end - start > kCsvLineLimit) {
            if (tooLong)
                *tooLong = true;
            return start;
        }
        if (end == n && !atEnd)
            return start;
        const QByteArrayView line = bytes.sliced(start, end - start);
        if (!BlankLine(line)) {
            if (const std::optional<Reading> r = reader.line(line)) {
                out.push_back(*r);
                ++counts.read;
            } else {
                ++counts.skipped;
            }
        }
        if (end == n)
            return n;
        start = end + 1;
        // If a piece ends between CR and LF, the LF opens the next piece and passes as a blank
        // line.
        if (bytes[end] == '\r' && start < n && bytes[start] == '\n')
            ++start;
        if (start == n)
            return n;
    }
}

// One line that parses is enough, so titles or damaged lines at the top do no harm. After 50 lines
// that fail the answer is no; a head with nothing but blank lines passes.
bool LooksLikeLog(QByteArrayView head, const LogFormat &format)
{
    int tried = 0;
    for (const QByteArrayView line : Lines(head, true)) {
        if (BlankLine(line))
            continue;
        if (ParseLogLine(WithoutBom(line), format))
            return true;
        if (++tried >= 50)
            break;
    }
    return tried == 0;
}

namespace {

// The rows of the preview: up to 200 lines that are not blank.
std::vector<QByteArrayView> SampleLines(QByteArrayView head, bool whole)
{
    std::vector<QByteArrayView> sample;
    for (const QByteArrayView line : Lines(WithoutBom(head), whole)) {
        if (BlankLine(line))
            continue;
        sample.push_back(line);
        if (sample.size() >= 200)
            break;
    }
    return sample;
}

// The best reading of the time so far; `column` -1 means none, and `rows` is the number of sample
// lines it could read.
struct TimeGuess {
    int column = -1;
    bool twoColumns = false;
    CsvTimeForm form = CsvTimeForm::YearMonthDay;
    int rows = 0;
};

// Tries each column, alone and joined with the next, in each form and keeps the one that reads the
// most rows. Only a higher count replaces the best, so the order of the loops settles ties:
// 03/05/2024 is taken as day first unless some row, such as 03/25/2024, reads only as month first.
TimeGuess GuessTime(const std::vector<QList<QByteArray>> &rows, int columns)
{
    TimeGuess best;
    static constexpr CsvTimeForm kForms[] = {CsvTimeForm::YearMonthDay, CsvTimeForm::DayMonthYear,
                                             CsvTimeForm::MonthDayYear, CsvTimeForm::UnixSeconds,
                                             CsvTimeForm::UnixMillis};
    for (int c = 0; c < std::min(columns, 64); ++c)
        for (const bool two : {true, false})
            for (const CsvTimeForm form : kForms) {
                CsvLayout layout;
                layout.timeForm = form;
                const CsvReader reader(layout);
                int count = 0;
                for (const QList<QByteArray> &row : rows) {
                    if (row.size() <= c + (two ? 1 : 0))
                        continue;
                    QByteArray cell = row[c];
                    if (two) {
                        // Only a neighbour with a colon can be a time of day; otherwise a date
                        // could be joined to a measured value.
                        if (!row[c + 1].contains(':'))
                            continue;
                        cell += ' ' + row[c + 1];
                    }
                    const std::optional<double> t = reader.time(cell);
                    // Unix times only where they are times of our years, not values.
                    if (t && (form == CsvTimeForm::UnixSeconds || form == CsvTimeForm::UnixMillis)) {
                        const double whole = form == CsvTimeForm::UnixMillis ? *t * 1000.0 : *t;
                        // Also tells the two units apart: 1709647629 read as milliseconds is far
                        // below 1e8 s, and 1709647629000 read as seconds is beyond the limit in
                        // time().
                        if (*t < 1e8 || whole != std::floor(whole))
                            continue;
                    }
                    if (t)
                        ++count;
                }
                if (count > best.rows)
                    best = TimeGuess{c, two, form, count};
            }
    return best;
}

} // namespace

CsvPreview PreviewCsv(QByteArrayView head, bool headIsWholeFile)
{
    CsvPreview preview;
    const QByteArrayView text = WithoutBom(head);
    qsizetype control = 0;
    for (const char c : text) {
        // UTF-16 text has zero bytes around its digits and is refused here as well.
        if (c == '\0') {
            preview.problem = QStringLiteral("不是文本文件（含有二进制数据）");
            return preview;
        }
        if (uchar(c) < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f')
            ++control;
    }
    // More than one control character in a hundred: 10 in 1000 bytes pass, 11 do not.
    if (control * 100 > text.size()) {
        preview.problem = QStringLiteral("不是文本文件（含有大量控制字符）");
        return preview;
    }
    std::vector<QByteArrayView> sample = SampleLines(head, headIsWholeFile);
    if (sample.empty()) {
        // A head without any line end has no complete line to sample; if it is also as long as the
        // limit, the cause is the line length and not an empty file.
        const bool noLineEnd = !text.contains('\n') && !text.contains('\r');
        preview.problem = noLineEnd && text.size() >= kCsvLineLimit
            ? QStringLiteral("行过长（超过 %1 KB 仍未换行），不是CSV文件").arg(kCsvLineLimit / 1024)
            : QStringLiteral("文件中没有数据行");
        return preview;
    }
    for (const QByteArrayView line : sample)
        if (line.size() > kCsvLineLimit) {
            preview.problem = QStringLiteral("行过长（超过 %1 KB），不是CSV文件").arg(kCsvLineLimit / 1024);
            return preview;
        }
    // The separator: of those that give each line the same number of cells
    // (at least two), the one whose cells read as times on the most lines.
    std::vector<QByteArray> unquoted;
    // The rows are copies, because the views from SplitCsvLine may point into `unquoted`, which
    // the next line reuses.
    struct Candidate {
        char separator;
        std::vector<QList<QByteArray>> rows;
        int columns = 0;
        TimeGuess time;
    };
    std::optional<Candidate> best;
    // On equal counts the earlier separator stays, so the space comes last: "2024-03-05
    // 14:07:09;21.5" also splits at the space, and its date alone reads as a time just as often.
    for (const char separator : {'\t', ';', ',', ' '}) {
        Candidate c{separator, {}, 0, {}};
        std::map<qsizetype, int> counts;
        for (const QByteArrayView line : sample) {
            QList<QByteArray> cells;
            for (const QByteArrayView cell : SplitCsvLine(line, separator, unquoted))
                cells.append(cell.toByteArray());
            ++counts[cells.size()];
            c.rows.push_back(std::move(cells));
        }
        const auto mode = std::max_element(counts.begin(), counts.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        // The most frequent cell count must be at least 2 and cover 60 % of the lines: 6 of 10
        // pass, 5 do not. The rest leaves room for titles and remarks.
        if (mode->first < 2 || mode->second * 10 < int(sample.size()) * 6)
            continue;
        // The widest line sets the number of columns, not the most frequent count.
        for (const auto &[cells, n] : counts)
            c.columns = std::max(c.columns, int(cells));
        c.time = GuessTime(c.rows, c.columns);
        if (!best || c.time.rows > best->time.rows)
            best = std::move(c);
    }
    if (!best) {
        preview.problem = QStringLiteral("找不到分隔的列（逗号、分号、制表符或空格），不是CSV文件");
        return preview;
    }
    CsvLayout &layout = preview.layout;
    layout.separator = best->separator;
    if (best->time.column >= 0) {
        layout.timeColumn = best->time.column;
        layout.timeInTwoColumns = best->time.twoColumns;
        layout.timeForm = best->time.form;
    }
    // Decimal comma: cells like "21,5" outnumber cells like "21.5" (a comma
    // separates cells, so is never the decimal sign then).
    if (layout.separator != ',') {
        int comma = 0, point = 0;
        for (const QList<QByteArray> &row : best->rows)
            for (int c = 0; c < row.size(); ++c) {
                if (c == layout.timeColumn || (layout.timeInTwoColumns && c == layout.timeColumn + 1))
                    continue;
                // The cell must read as a number and also contain the sign; whole numbers say
                // nothing about it. A tie leaves the decimal point.
                if (Number(row[c], true) && row[c].contains(','))
                    ++comma;
                else if (Number(row[c], false) && row[c].contains('.'))
                    ++point;
            }
        layout.decimalComma = comma > point;
    }
    if (best->time.column >= 0) {
        // Value columns: those that read as numbers on at least half the
        // lines with a time, in order, to channels 1..8.
        const CsvReader reader(layout);
        int channel = 0;
        for (int c = 0; c < best->columns && channel < kChannels; ++c) {
            if (c == layout.timeColumn || (layout.timeInTwoColumns && c == layout.timeColumn + 1))
                continue;
            // Only lines with a time are counted, so titles do not weigh against a column. With
            // 200 such lines, 100 numbers suffice.
            int timed = 0, numbers = 0;
            for (const QList<QByteArray> &row : best->rows) {
                QByteArray cell = row.value(layout.timeColumn);
                if (layout.timeInTwoColumns)
                    cell += ' ' + row.value(layout.timeColumn + 1);
                if (!reader.time(cell))
                    continue;
                ++timed;
                if (c < row.size() && reader.value(row[c]))
                    ++numbers;
            }
            // A column that fails uses up no channel; the next numeric column takes its place.
            if (timed > 0 && numbers * 2 >= timed)
                layout.channelColumn[std::size_t(channel++)] = c;
        }
    }
    // The guess goes through the same reading as a layout chosen by hand, so counts and titles
    // follow the same rules. That call clears guessedSeparator, hence it is set again here.
    CsvPreview shown = PreviewCsv(head, headIsWholeFile, layout);
    shown.guessedSeparator = true;
    if (best->time.column < 0)
        shown.problem = QStringLiteral("找不到时间列：前 %1 行中没有一列能读作日期时间").arg(sample.size());
    return shown;
}

// Applies a given layout to the sample and reports what it would read. The rows, titles and counts
// are filled in even when `problem` is set, so the caller can still show them.
CsvPreview PreviewCsv(QByteArrayView head, bool headIsWholeFile, const CsvLayout &layout)
{
    CsvPreview preview;
    preview.layout = layout;
    preview.guessedSeparator = false;
    const std::vector<QByteArrayView> sample = SampleLines(head, headIsWholeFile);
    // The first 1 MiB is enough to detect the encoding.
    const textfiles::Encoding encoding = textfiles::Detect(head.first(std::min<qsizetype>(head.size(), 1 << 20)));
    const CsvReader reader(layout);
    std::vector<QByteArray> unquoted;
    int firstTimed = -1;
    for (int i = 0; i < int(sample.size()); ++i) {
        const QList<QByteArrayView> cells = SplitCsvLine(sample[std::size_t(i)], layout.separator, unquoted);
        preview.columns = std::max(preview.columns, int(cells.size()));
        // Only the first rows are kept for display, but all sample lines are counted.
        if (i < kPreviewRows) {
            QStringList row;
            for (const QByteArrayView cell : cells)
                row << CellText(cell, encoding);
            preview.rows.append(row);
        }
        ++preview.rowsTried;
        if (const std::optional<Reading> r = reader.line(sample[std::size_t(i)])) {
            if (firstTimed < 0)
                firstTimed = i;
            ++preview.rowsRead;
            // A NaN is unequal to itself, so only real values are counted.
            for (const float v : r->celsius)
                if (v == v)
                    ++preview.values;
        }
    }
    // The column titles: the line just above the first line with a time.
    if (firstTimed > 0) {
        const QList<QByteArrayView> cells =
            SplitCsvLine(sample[std::size_t(firstTimed - 1)], layout.separator, unquoted);
        for (const QByteArrayView cell : cells)
            preview.titles << CellText(cell, encoding);
    }
    // Every column gets a label, counted from 1, with its title in brackets if it has one: the
    // second column titled "T" becomes "第2列（T）".
    for (qsizetype c = 0; c < preview.columns; ++c) {
        const QString number = QStringLiteral("第%1列").arg(c + 1);
        if (c < preview.titles.size() && !preview.titles[c].isEmpty())
            preview.titles[c] = QStringLiteral("%1（%2）").arg(number, preview.titles[c]);
        else if (c < preview.titles.size())
            preview.titles[c] = number;
        else
            preview.titles << number;
    }
    // The first check that fails gives the text, from the time format through the time column to
    // the values, since each depends on the one before.
    if (layout.timeForm == CsvTimeForm::QtFormat && layout.qtFormat.trimmed().isEmpty())
        preview.problem = QStringLiteral("请填写时间格式（如 dd.MM.yyyy HH:mm:ss）");
    else if (preview.rowsRead == 0)
        preview.problem = QStringLiteral("按所选的时间列和格式，前 %1 行中没有一行能读出时间").arg(preview.rowsTried);
    else if (!layout.anyChannel())
        preview.problem = QStringLiteral("没有选择数值列：请为至少一个通道选择一列");
    else if (preview.values == 0)
        preview.problem = QStringLiteral("所选的数值列在前 %1 行中没有一个能读作数值（小数点或小数逗号是否选对？）")
                              .arg(preview.rowsTried);
    return preview;
}

// In the same order as kFormKeys.
QStringList CsvTimeFormNames()
{
    return {QStringLiteral("自动识别"),
            QStringLiteral("年-月-日 时:分:秒（2024-03-05 14:07:09、2024/3/5 14:07:09）"),
            QStringLiteral("日.月.年 时:分:秒（05.03.2024 14:07:09）"),
            QStringLiteral("月/日/年 时:分:秒（03/05/2024 2:07:09 PM）"),
            QStringLiteral("Unix 时间（秒）"),
            QStringLiteral("Unix 时间（毫秒）"),
            QStringLiteral("自定义格式（Qt 日期时间格式）")};
}

namespace {
// Indexed by the value of CsvTimeForm, when writing and when reading. The order must follow the
// enum, and changing a key makes layouts stored with the old one unreadable.
const char *const kFormKeys[] = {"auto", "ymd", "dmy", "mdy", "unix_s", "unix_ms", "qt"};
} // namespace

// A guessed separator is stored as "auto" and its character is not kept, so it can be guessed anew
// for the next file.
QByteArray CsvLayoutJson(const CsvLayout &l, bool separatorGuessed)
{
    QJsonObject o;
    o.insert(QStringLiteral("separator"), separatorGuessed ? QStringLiteral("auto") : QString(QLatin1Char(l.separator)));
    o.insert(QStringLiteral("decimal_comma"), l.decimalComma);
    o.insert(QStringLiteral("time_column"), l.timeColumn);
    o.insert(QStringLiteral("time_in_two_columns"), l.timeInTwoColumns);
    o.insert(QStringLiteral("time_form"), QString::fromLatin1(kFormKeys[int(l.timeForm)]));
    o.insert(QStringLiteral("qt_format"), l.qtFormat);
    QJsonArray channels;
    for (const int c : l.channelColumn)
        channels.append(c);
    o.insert(QStringLiteral("channel_columns"), channels);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Returns the layout and whether its separator is to be guessed; in that case `separator` keeps
// its default. A bad separator, form or column refuses the whole layout, while missing flags read
// as false.
std::optional<std::pair<CsvLayout, bool>> ParseCsvLayoutJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    CsvLayout l;
    const QString separator = o.value(QStringLiteral("separator")).toString();
    const bool guessed = separator == QLatin1String("auto");
    if (!guessed) {
        if (separator.size() != 1 || !QStringLiteral(",;\t ").contains(separator))
            return std::nullopt;
        l.separator = char(separator[0].unicode());
    }
    l.decimalComma = o.value(QStringLiteral("decimal_comma")).toBool();
    // A missing or non-numeric entry becomes -1 and is refused just below. The upper bound matches
    // the 1024 cells that SplitCsvLine returns at most.
    l.timeColumn = o.value(QStringLiteral("time_column")).toInt(-1);
    if (l.timeColumn < 0 || l.timeColumn > 1023)
        return std::nullopt;
    l.timeInTwoColumns = o.value(QStringLiteral("time_in_two_columns")).toBool();
    const QString form = o.value(QStringLiteral("time_form")).toString();
    const auto key = std::find_if(std::begin(kFormKeys), std::end(kFormKeys),
                                  [&form](const char *k) { return form == QLatin1String(k); });
    if (key == std::end(kFormKeys))
        return std::nullopt;
    l.timeForm = CsvTimeForm(key - std::begin(kFormKeys));
    l.qtFormat = o.value(QStringLiteral("qt_format")).toString();
    const QJsonArray channels = o.value(QStringLiteral("channel_columns")).toArray();
    if (channels.size() != kChannels)
        return std::nullopt;
    for (int c = 0; c < kChannels; ++c) {
        // The default -2 tells a broken entry from -1, which is valid and means no column.
        const int column = channels[c].toInt(-2);
        if (column < -1 || column > 1023)
            return std::nullopt;
        l.channelColumn[std::size_t(c)] = column;
    }
    return std::make_pair(l, guessed);
}

} // namespace trend

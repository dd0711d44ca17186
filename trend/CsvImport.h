#pragma once
// Other programs' CSV files as readings for the trend page: a time column
// (or a date column and a time column beside it) and up to eight value
// columns, any separator (comma, semicolon, tab, blanks), a decimal point or
// comma, quoted fields, a byte-order mark, CR LF or LF. Read from bytes like
// our own log, so the loader parses them piece by piece on its threads into
// the same curves.
//
// A line whose time cell does not read as a time (a header, a comment, a
// summary row) is skipped and counted; a value cell that does not read as a
// number is no value in that reading, never a value made up.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "trend/LogReader.h"

namespace trend {

// How the time cell is written.
enum class CsvTimeForm {
    Auto,          // the first named form below that reads the preview (only for choosing)
    YearMonthDay,  // 2024-03-05 14:07:09, 2024-03-05T14:07:09.250Z, 2024/3/5 14:07
    DayMonthYear,  // 05.03.2024 14:07:09, 5/3/2024 14:07
    MonthDayYear,  // 03/05/2024 14:07:09, 3/5/2024 2:07:09 PM
    UnixSeconds,   // 1709647629 (.5)
    UnixMillis,    // 1709647629500
    QtFormat,      // CsvLayout::qtFormat, as QDateTime::fromString reads it
};

struct CsvLayout {
    char separator = ',';     // ',', ';', '\t' or ' ' (blanks: one or more)
    bool decimalComma = false;
    int timeColumn = 0;       // 0-based
    bool timeInTwoColumns = false; // date in timeColumn, time of day in the next
    CsvTimeForm timeForm = CsvTimeForm::YearMonthDay;
    QString qtFormat;         // for QtFormat ("dd.MM.yyyy HH:mm:ss")
    std::array<int, kChannels> channelColumn{-1, -1, -1, -1, -1, -1, -1, -1}; // -1: none
    bool operator==(const CsvLayout &) const = default;
    bool anyChannel() const;
};

// The longest line read; a longer one is not a CSV row (the file is refused).
inline constexpr qsizetype kCsvLineLimit = 64 * 1024;

// The cells of one line (without its line end): quotes taken off ("" inside
// quotes is one "), blanks around a cell trimmed; with the blank separator,
// runs of blanks are one separator.
QList<QByteArrayView> SplitCsvLine(QByteArrayView line, char separator, std::vector<QByteArray> &unquoted);

// A layout compiled for reading; remembers the last hour it converted, so
// one instance serves one thread (copy it for another).
class CsvReader {
public:
    explicit CsvReader(const CsvLayout &layout);
    const CsvLayout &layout() const { return m_layout; }

    // The time of a cell in seconds since the epoch (local time unless the
    // cell names its zone), or nullopt.
    std::optional<double> time(QByteArrayView cell) const;
    static std::optional<double> Time(QByteArrayView cell, CsvTimeForm form, const QString &qtFormat = {});
    // A value cell, or nullopt (empty, not a number, not finite).
    std::optional<double> value(QByteArrayView cell) const;
    // The reading of one line, or nullopt when its time does not read.
    std::optional<Reading> line(QByteArrayView line) const;

private:
    std::optional<double> localEpoch(int year, int month, int day, int hour, int minute, int second, int msec) const;
    std::optional<double> fields(QByteArrayView cell, CsvTimeForm form) const;

    CsvLayout m_layout;
    mutable qint64 m_cachedHour = -1;
    mutable double m_cachedHourStart = 0;
    mutable std::vector<QByteArray> m_unquoted;
};

// As ReadLogLines: reads the complete lines of `bytes` (the last one too when
// `atEnd`) and returns the bytes used. A line longer than kCsvLineLimit makes
// `tooLong` true and ends the reading there.
qsizetype ReadCsvLines(QByteArrayView bytes, bool atEnd, const CsvReader &reader, std::vector<Reading> &out,
                       LogCounts &counts, bool *tooLong = nullptr);

// What the first bytes of a file say: why it cannot be read as CSV (binary,
// no line, a line too long), or the layout guessed with the rows to show.
struct CsvPreview {
    QString problem;             // empty: readable
    CsvLayout layout;            // the guess (or the layout given)
    bool guessedSeparator = true;
    QList<QStringList> rows;     // the first rows, cells as text
    QStringList titles;          // the column titles of a header line, or "第N列"
    int columns = 0;
    // Of the rows previewed with the layout: how many gave a time, and values.
    int rowsRead = 0;
    int rowsTried = 0;
    int values = 0;
};

// How many rows a preview shows.
inline constexpr int kPreviewRows = 20;

// Guesses a layout from the first bytes of a file (a few dozen kilobytes):
// separator, decimal comma, the time column(s) and form, the value columns.
CsvPreview PreviewCsv(QByteArrayView head, bool headIsWholeFile);
// The preview of a layout chosen (the rows and titles split with its
// separator, the counts of what it reads); `problem` says why it reads nothing.
CsvPreview PreviewCsv(QByteArrayView head, bool headIsWholeFile, const CsvLayout &layout);

// Whether the first bytes of a file look like our own log: at least one of
// its first lines is a log line (or it has no line at all).
bool LooksLikeLog(QByteArrayView head, const LogFormat &format);

// The names of the forms for the dialog, in CsvTimeForm's order.
QStringList CsvTimeFormNames();

// The layout as a small JSON object, and back (nullopt: not one). The last
// choice is kept so in the data folder.
QByteArray CsvLayoutJson(const CsvLayout &layout, bool separatorGuessed);
std::optional<std::pair<CsvLayout, bool>> ParseCsvLayoutJson(const QByteArray &json);

} // namespace trend

#pragma once
// The temperature log read back as readings, straight from its bytes. A log
// may be UTF-8 or GB18030: the time stamps and values are ASCII either way,
// so nothing is decoded to text.
//
// A line is, with or without the double quotes the logging puts around it:
// a time stamp, blanks, then entries "n#:value" (channel n from 1 to 8, the
// value with a point or a comma as decimal separator). A channel without an
// entry has no value in that reading. Time stamps are read in the form the
// logging writes them in the given locale (short date, blank, time with
// seconds), in ISO form ("2024-03-05 14:07:09", a "T" between, optional
// milliseconds) and as "2024/3/5 14:07:09".

#include <QByteArrayView>
#include <QLocale>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace trend {

inline constexpr int kChannels = 8;

struct Reading {
    double time = 0;                        // seconds since the epoch
    std::array<float, kChannels> celsius{}; // NaN: no value
};

// The time stamp forms of one locale, compiled once. Remembers the last hour
// it converted, so one instance serves one thread.
class LogFormat {
public:
    explicit LogFormat(const QLocale &locale = QLocale());
    ~LogFormat();
    LogFormat(const LogFormat &);
    LogFormat &operator=(const LogFormat &);

    // The local time of the stamp at the start of `text` as seconds since
    // the epoch; `used` gets the stamp's length in bytes.
    std::optional<double> timeStamp(QByteArrayView text, qsizetype *used) const;

    struct Pattern;
    struct Match;

private:
    std::optional<double> toEpoch(int year, int month, int day, int hour, int minute, int second, int msec) const;
    std::optional<double> finish(QByteArrayView text, Match &m) const;

    std::vector<Pattern> m_patterns;
    // The last stamp's bytes before its minutes, what they gave, and which
    // earlier forms looked beyond them (a bit each) and so must be tried again.
    struct Cut {
        int pattern = -1;
        QByteArray bytes;
        std::array<int, 8> fields{};
        bool twelve = false;
        quint64 retry = 0;
    };
    mutable Cut m_cut;
    mutable std::vector<qsizetype> m_failedHorizon;
    mutable qint64 m_cachedHour = -1;
    mutable double m_cachedHourStart = 0;
};

// The reading of one line (without its line end), or nullopt when the line
// is not a log line.
std::optional<Reading> ParseLogLine(QByteArrayView line, const LogFormat &format);

struct LogCounts {
    qint64 read = 0;    // lines that gave a reading
    qint64 skipped = 0; // lines that did not parse
};

// Reads the complete lines of `bytes` (ended by CR, LF or CR LF; the last one
// too when `atEnd`), appending one reading per log line to `out` and counting
// in `counts`. Blank lines and the cleared log's "" are neither. Returns the
// number of bytes used; the rest starts a line that continues in the next bytes.
qsizetype ReadLogLines(QByteArrayView bytes, bool atEnd, const LogFormat &format, std::vector<Reading> &out,
                       LogCounts &counts);

// A value as the CSV and the hover show it: the shortest text that reads back
// to the same single-precision number, at least one decimal, a point.
QByteArray ValueText(double celsius);

} // namespace trend

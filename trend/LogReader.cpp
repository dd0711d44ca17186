/*
 * Turns the bytes of a log into readings. ReadLogLines cuts the bytes into lines, ParseLogLine
 * takes a line apart into a time stamp and channel entries, and LogFormat::timeStamp reads the
 * stamp by trying a list of compiled formats in order until one fits. The constructor compiles
 * each format once into tokens, which MatchTokens walks over the text. The const methods of
 * LogFormat still write to it (the last hour, the last stamp's beginning, how far failed forms
 * looked), so threads that parse at the same time need one LogFormat each. ValueText goes the
 * other way, from a value to text.
 */
#include "trend/LogReader.h"

#include <QDateTime>
#include <QStringEncoder>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "acquisition/LogFile.h"

namespace trend {

// What one piece of a time format reads (a member of Token, declared in the header).
enum class Field { Year2, Year4, Month, MonthName, Day, DayName, Hour, Minute, Second, Msec, AmPm, Blank, Literal };

namespace {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes a text may have in a log: UTF-8, or GB18030 from a Chinese PC.
std::vector<QByteArray> Encodings(const QString &text)
{
    // UTF-8 comes first, so it is also tried first when a token is matched.
    std::vector<QByteArray> result{text.toUtf8()};
    QStringEncoder gb18030("GB18030");
    if (gb18030.isValid()) {
        const QByteArray other = gb18030.encode(text);
        // A text that GB18030 cannot express is left out, and so is one with the same bytes in
        // both encodings: plain ASCII gives a single entry, which AddLiteral relies on to join
        // characters.
        if (!gb18030.hasError() && other != result.front())
            result.push_back(other);
    }
    return result;
}

bool StartsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    // An empty prefix counts as no match. Otherwise an empty name would fit everywhere and hide
    // the names after it.
    if (prefix.isEmpty() || text.size() < prefix.size())
        return false;
    // Only ASCII letters are folded. The bytes of other characters must be equal, so no part of a
    // multi-byte character is changed by the comparison.
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Length of the blank (space, tab, no-break spaces in UTF-8) at `pos`, 0 if none.
qsizetype BlankAt(QByteArrayView text, qsizetype pos)
{
    if (pos >= text.size())
        return 0;
    const char c = text[pos];
    if (c == ' ' || c == '\t')
        return 1;
    if (c == '\xC2' && pos + 1 < text.size() && text[pos + 1] == '\xA0')
        return 2;
    // U+202F or U+2009. The caller gets the length in bytes, so it steps over the whole character
    // and never lands inside it.
    if (c == '\xE2' && pos + 2 < text.size() && text[pos + 1] == '\x80'
        && (text[pos + 2] == '\xAF' || text[pos + 2] == '\x89'))
        return 3;
    return 0;
}

// A decimal number already checked to be: sign, digits, point or comma, digits.
std::optional<float> Decimal(QByteArrayView text)
{
    // Up to 15 digits the integer of all digits and a power of ten are exact
    // doubles, and their quotient is correctly rounded: no general parser needed.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = false;
    qint64 digits = 0;
    int count = 0, fraction = -1;
    for (const char c : text) {
        if (c == '-') {
            negative = true;
        } else if (c == '.' || c == ',') {
            // From -1 (no point seen) to 0: from here on each digit also counts as a decimal
            // place. "-12,5" gives digits 125 and fraction 1, so 125 / 10 = 12.5, then the sign.
            fraction = 0;
        } else if (isDigit(c)) {
            digits = digits * 10 + (c - '0');
            if (fraction >= 0)
                ++fraction;
            // The sixteenth digit ends the quick way. Leading zeros count too, and the integer is
            // still far from overflowing a qint64.
            if (++count > 15)
                break;
        }
    }
    if (count <= 15) {
        // Without a point, fraction is still -1 and the divisor is 1. With at most 15 digits the
        // index cannot pass the table's last entry.
        const double value = double(digits) / kPowers[std::max(fraction, 0)];
        return float(negative ? -value : value);
    }
    char number[48];
    if (text.size() >= qsizetype(sizeof number))
        return std::nullopt;
    // std::from_chars takes neither a leading plus nor a decimal comma, so the text is copied with
    // the plus dropped and the comma turned into a point.
    qsizetype n = 0;
    for (const char c : text)
        if (c != '+')
            number[n++] = c == ',' ? '.' : c;
    double value = 0;
    const auto [end, error] = std::from_chars(number, number + n, value);
    // Checked as a float, not as a double: a number of 40 significant digits before the point fits
    // a double but is infinite as a float, and is refused.
    const float stored = float(value);
    if (error != std::errc() || end != number + n || !std::isfinite(stored))
        return std::nullopt;
    return stored;
}

} // namespace

// One step of a compiled format. Number fields use the digit limits; literals and names use texts,
// of which one has to fit. For an hour, values holds no names: being non-empty only marks the 'h'
// form.
struct Token {
    Field field = Field::Literal;
    int minDigits = 1;
    int maxDigits = 2;
    std::vector<QByteArray> texts; // literals, or names (index + 1 is the value)
    std::vector<int> values;       // the value of each name in texts
};

// A format as tokens in reading order. The tokens before cut are what neighbouring stamps tend to
// share, so timeStamp can skip them; cut equals the number of tokens when the format has no
// minutes, seconds or milliseconds.
struct LogFormat::Pattern {
    std::vector<Token> tokens;
    bool twelveHour = false;
    std::size_t cut = 0; // the first token of minutes, seconds or milliseconds
};

namespace {

// Adds fixed text to the tokens. A run of white space becomes one Blank, which later accepts one
// or more blanks of the kinds BlankAt knows.
void AddLiteral(std::vector<Token> &tokens, const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (tokens.empty() || tokens.back().field != Field::Blank)
                tokens.push_back(Token{Field::Blank, 0, 0, {}, {}});
            continue;
        }
        // ASCII is the same in both encodings and can be joined to the literal before it. A
        // literal with two encodings is left alone, since the character would have to be added to
        // each.
        if (!tokens.empty() && tokens.back().field == Field::Literal && tokens.back().texts.size() == 1
            && c.unicode() < 0x80) {
            tokens.back().texts.front() += char(c.unicode());
            continue;
        }
        // A non-ASCII character gets a token of its own, with its encodings as alternatives.
        tokens.push_back(Token{Field::Literal, 0, 0, Encodings(QString(c)), {}});
    }
}

// Builds a token from names and their values, where names[i] has values[i]. Each encoding of a
// name carries the same value, and texts and values stay parallel through the sorting.
Token Names(Field field, const std::vector<QString> &names, const std::vector<int> &values)
{
    Token token{field, 0, 0, {}, {}};
    for (std::size_t i = 0; i < names.size(); ++i)
        for (const QByteArray &bytes : Encodings(names[i])) {
            if (bytes.isEmpty())
                continue;
            token.texts.push_back(bytes);
            token.values.push_back(values[i]);
        }
    // Longer names first, so "Mar" never stops "March" half-way.
    std::vector<std::size_t> order(token.texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so names of equal length are tried in the order the caller gave them.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return token.texts[a].size() > token.texts[b].size(); });
    Token sorted{field, 0, 0, {}, {}};
    for (std::size_t i : order) {
        sorted.texts.push_back(token.texts[i]);
        sorted.values.push_back(token.values[i]);
    }
    return sorted;
}

// Turns a QLocale-style date/time format into tokens.
LogFormat::Pattern Compile(const QString &format, const QLocale &locale)
{
    // Fixed text, quoted or not, gathers in literal and is flushed before each field, which keeps
    // the tokens in the order of the format.
    LogFormat::Pattern pattern;
    std::vector<Token> &tokens = pattern.tokens;
    QString literal;
    const auto flush = [&] {
        AddLiteral(tokens, literal);
        literal.clear();
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            // Quoted text; two quotes are one quote.
            qsizetype j = i + 1;
            if (j < format.size() && format[j] == QLatin1Char('\'')) {
                literal += QLatin1Char('\'');
                i = j + 1;
                continue;
            }
            while (j < format.size()) {
                if (format[j] == QLatin1Char('\'')) {
                    if (j + 1 < format.size() && format[j + 1] == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                literal += format[j++];
            }
            // Past the closing quote. When the quote is never closed, j is at the end of the
            // format and i goes one beyond it, which ends the loop.
            i = j + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c)
            ++run;
        // Characters outside ASCII become 0, so they fall to the default case and are taken as
        // fixed text.
        const char letter = c.unicode() < 0x80 ? char(c.unicode()) : 0;
        Token token;
        bool isField = true;
        switch (letter) {
        case 'y':
            // Each case sets run to the letters it uses up, and the rest is looked at afresh:
            // "yyyyy" is a four-digit year followed by a literal "y".
            if (run >= 4) {
                token = Token{Field::Year4, 4, 4, {}, {}};
                run = 4;
            } else if (run >= 2) {
                token = Token{Field::Year2, 2, 2, {}, {}};
                run = 2;
            } else {
                isField = false;
            }
            break;
        case 'M':
            if (run >= 3) {
                // Long, short and narrow names are all accepted, alone or as used within a date,
                // whichever of "MMM" and "MMMM" the format has.
                std::vector<QString> names;
                std::vector<int> values;
                for (int m = 1; m <= 12; ++m)
                    for (auto type : {QLocale::LongFormat, QLocale::ShortFormat, QLocale::NarrowFormat}) {
                        names.push_back(locale.monthName(m, type));
                        values.push_back(m);
                        names.push_back(locale.standaloneMonthName(m, type));
                        values.push_back(m);
                    }
                token = Names(Field::MonthName, names, values);
                run = std::min<qsizetype>(run, 4);
            } else {
                // The run is the least number of digits: "M" reads 7, 07 and 12, while "MM" needs
                // two digits.
                token = Token{Field::Month, int(run), 2, {}, {}};
            }
            break;
        case 'd':
            if (run >= 3) {
                std::vector<QString> names;
                std::vector<int> values;
                for (int d = 1; d <= 7; ++d)
                    for (auto type : {QLocale::LongFormat, QLocale::ShortFormat}) {
                        names.push_back(locale.dayName(d, type));
                        values.push_back(d);
                        names.push_back(locale.standaloneDayName(d, type));
                        values.push_back(d);
                    }
                token = Names(Field::DayName, names, values);
                run = std::min<qsizetype>(run, 4);
            } else {
                token = Token{Field::Day, int(run), 2, {}, {}};
            }
            break;
        case 'h':
        case 'H':
            token = Token{Field::Hour, int(std::min<qsizetype>(run, 2)), 2, {}, {}};
            if (letter == 'h')
                token.values = {12}; // marks an hour that AM/PM may shift
            run = std::min<qsizetype>(run, 2);
            break;
        case 'm':
            token = Token{Field::Minute, int(std::min<qsizetype>(run, 2)), 2, {}, {}};
            run = std::min<qsizetype>(run, 2);
            break;
        case 's':
            token = Token{Field::Second, int(std::min<qsizetype>(run, 2)), 2, {}, {}};
            run = std::min<qsizetype>(run, 2);
            break;
        case 'z':
            // "zzz" wants exactly three digits; shorter runs take one to three.
            token = Token{Field::Msec, run >= 3 ? 3 : 1, 3, {}, {}};
            run = std::min<qsizetype>(run, 3);
            break;
        case 'A':
        case 'a': {
            // "AP" and "ap" use two letters, a single "A" one. The run counted above is of no use
            // here, because the two letters differ.
            run = (i + 1 < format.size() && (format[i + 1] == QLatin1Char('P') || format[i + 1] == QLatin1Char('p'))) ? 2 : 1;
            // The plain "AM" and "PM" are accepted beside the locale's own texts. The value 0 is
            // the morning, 1 the afternoon.
            token = Names(Field::AmPm, {locale.amText(), locale.pmText(), QStringLiteral("AM"), QStringLiteral("PM")},
                          {0, 1, 0, 1});
            pattern.twelveHour = true;
            break;
        }
        default:
            isField = false;
        }
        if (!isField) {
            literal += format.mid(i, run);
            i += run;
            continue;
        }
        flush();
        tokens.push_back(token);
        i += run;
    }
    flush();
    // A trailing blank belongs to the gap before the values.
    while (!tokens.empty() && tokens.back().field == Field::Blank)
        tokens.pop_back();
    pattern.cut = tokens.size();
    for (std::size_t j = 0; j < tokens.size(); ++j)
        if (tokens[j].field == Field::Minute || tokens[j].field == Field::Second || tokens[j].field == Field::Msec) {
            pattern.cut = j;
            break;
        }
    return pattern;
}

// Digits at `pos`: between minDigits and maxDigits of them, as many as there are.
bool Number(QByteArrayView text, qsizetype &pos, int minDigits, int maxDigits, int &value)
{
    // Reads greedily: with a maximum of 2, "123" gives 12 and leaves the 3. On failure pos stays
    // where it was, though value may already have been written.
    int n = 0;
    value = 0;
    while (n < maxDigits && pos + n < text.size() && isDigit(text[pos + n])) {
        value = value * 10 + (text[pos + n] - '0');
        ++n;
    }
    // Even with a minimum of 0, no digit at all is not a number.
    if (n < std::max(minDigits, 1))
        return false;
    pos += n;
    return true;
}

} // namespace

LogFormat::LogFormat(const QLocale &locale)
{
    // The locale's own form goes first because the first form that fits wins: a date such as
    // 3/4/2024 is then read in the day and month order of that locale.
    const QString written =
        locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + logfile::TimeWithSecondsFormat(locale);
    const QLocale c = QLocale::c();
    for (const QString &format : {written, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                  QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
                                  QStringLiteral("yyyy/M/d H:mm:ss")})
        m_patterns.push_back(Compile(format, format == written ? locale : c));
    // One entry per pattern, at the same index; timeStamp writes to it without checking the size.
    m_failedHorizon.assign(m_patterns.size(), 0);
}

// Defaulted here, where Pattern is a complete type, as destroying or copying the patterns needs. A
// copy takes the remembered stamp along and then goes its own way.
LogFormat::~LogFormat() = default;
LogFormat::LogFormat(const LogFormat &) = default;
LogFormat &LogFormat::operator=(const LogFormat &) = default;

std::optional<double> LogFormat::toEpoch(int year, int month, int day, int hour, int minute, int second, int msec) const
{
    // This must come before the key below, which is unique only for months under 13, days under 32
    // and hours under 24.
    if (hour > 23 || minute > 59 || second > 59 || !QDate::isValid(year, month, day))
        return std::nullopt;
    // Turning local time into seconds since the epoch is the costly part, so it is done once for
    // consecutive stamps of the same hour. For 2024-03-15, 9 o'clock, the key is ((2024 * 13 + 3)
    // * 32 + 15) * 24 + 9 = 20210289.
    const qint64 hourKey = ((qint64(year) * 13 + month) * 32 + day) * 24 + hour;
    if (hourKey != m_cachedHour) {
        const QDate date(year, month, day);
        QDateTime start(date, QTime(hour, 0));
        if (!start.isValid()) // an hour skipped by a daylight-saving change: the hour before, plus one
            start = QDateTime(date, QTime(0, 0)).addSecs(qint64(hour) * 3600);
        if (!start.isValid())
            return std::nullopt;
        m_cachedHourStart = double(start.toSecsSinceEpoch());
        m_cachedHour = hourKey;
    }
    // 09:05:07.250 is the start of the hour plus 307.25 seconds.
    return m_cachedHourStart + minute * 60 + second + msec / 1000.0;
}

// Where a match stands; `horizon` is one past the last byte any token looked
// at (counted generously), so that a match that saw only bytes a later stamp
// shares will go the same way on it.
struct LogFormat::Match {
    // -1 means not read. finish() refuses a stamp without year, month, day or hour, while minutes,
    // seconds and milliseconds may be missing from a format and then count as 0.
    std::array<int, 8> f{-1, -1, -1, -1, 0, 0, 0, -1}; // year month day hour minute second msec pm
    bool twelve = false;
    qsizetype pos = 0;
    qsizetype horizon = 0;
};

namespace {

using Match = LogFormat::Match;
// Indices into Match::f, in the order of its starting values; the two must be changed together.
enum { kYear, kMonth, kDay, kHour, kMinute, kSecond, kMsec, kPm };

void See(Match &m, qsizetype end) { m.horizon = std::max(m.horizon, end); }

// Digits as Number() reads them, noting what was looked at.
bool Digits(QByteArrayView text, Match &m, int minDigits, int maxDigits, int &value)
{
    const qsizetype from = m.pos;
    const bool ok = Number(text, m.pos, minDigits, maxDigits, value);
    // Fewer digits than allowed: the byte after them was looked at too.
    const qsizetype read = ok ? m.pos - from : 0;
    // "9:" read with a maximum of 2 looked at the colon as well, to see that the number ended.
    // "09" reached the maximum and looked no further.
    See(m, from + read + (read < maxDigits ? 1 : 0));
    if (!ok)
        See(m, from + maxDigits + 1);
    return ok;
}

// Tokens [from, to) of a pattern.
bool MatchTokens(const LogFormat::Pattern &pattern, std::size_t from, std::size_t to, QByteArrayView text, Match &m)
{
    // Stops at the first token that does not fit. The horizon is kept up to date even then,
    // because timeStamp needs it for failed forms too.
    for (std::size_t j = from; j < to; ++j) {
        const Token &t = pattern.tokens[j];
        int v = 0;
        bool ok = true;
        switch (t.field) {
        case Field::Year2:
            ok = Digits(text, m, 2, 2, v);
            // Two digits are taken as a year of this century: 24 is 2024 and 99 is 2099.
            m.f[kYear] = 2000 + v;
            break;
        case Field::Year4:
            ok = Digits(text, m, 4, 4, m.f[kYear]);
            break;
        case Field::Month:
            ok = Digits(text, m, t.minDigits, t.maxDigits, m.f[kMonth]);
            break;
        case Field::Day:
            ok = Digits(text, m, t.minDigits, t.maxDigits, m.f[kDay]);
            break;
        case Field::Hour:
            ok = Digits(text, m, t.minDigits, t.maxDigits, m.f[kHour]);
            // Only 'h' in a format that also has AM/PM is a twelve-hour clock; 'H' stays at 24
            // hours even beside AM/PM.
            m.twelve = !t.values.empty() && pattern.twelveHour;
            break;
        case Field::Minute:
            ok = Digits(text, m, t.minDigits, t.maxDigits, m.f[kMinute]);
            break;
        case Field::Second:
            ok = Digits(text, m, t.minDigits, t.maxDigits, m.f[kSecond]);
            break;
        case Field::Msec: {
            const qsizetype start = m.pos;
            ok = Digits(text, m, t.minDigits, t.maxDigits, m.f[kMsec]);
            // The digits are a fraction of a second, so missing ones are filled up on the right:
            // "5" is 500 ms and "25" is 250 ms.
            for (qsizetype n = m.pos - start; ok && n < 3; ++n)
                m.f[kMsec] *= 10;
            break;
        }
        case Field::MonthName:
        case Field::DayName:
        case Field::AmPm: {
            ok = false;
            qsizetype longest = 0;
            for (const QByteArray &name : t.texts)
                longest = std::max(longest, name.size());
            // The longest name counts as looked at even when a shorter one fits, because the
            // longer ones were compared first.
            See(m, m.pos + longest);
            for (std::size_t k = 0; k < t.texts.size(); ++k)
                if (StartsWithNoCase(text.sliced(m.pos), t.texts[k])) {
                    m.pos += t.texts[k].size();
                    // A day name is only stepped over: its value is not stored, nor compared with
                    // the date.
                    if (t.field == Field::MonthName)
                        m.f[kMonth] = t.values[k];
                    else if (t.field == Field::AmPm)
                        m.f[kPm] = t.values[k];
                    ok = true;
                    break;
                }
            break;
        }
        case Field::Blank: {
            qsizetype n = BlankAt(text, m.pos);
            ok = n > 0;
            while (n > 0) {
                m.pos += n;
                n = BlankAt(text, m.pos);
            }
            // Three more bytes, the length of the longest blank, were looked at to find the end of
            // the gap.
            See(m, m.pos + 3);
            break;
        }
        case Field::Literal:
            ok = false;
            for (const QByteArray &bytes : t.texts) {
                See(m, m.pos + bytes.size());
                if (text.sliced(m.pos).startsWith(bytes)) {
                    m.pos += bytes.size();
                    ok = true;
                    break;
                }
            }
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::optional<double> LogFormat::finish(QByteArrayView text, Match &m) const
{
    std::array<int, 8> &f = m.f;
    if (f[kYear] < 0 || f[kMonth] < 0 || f[kDay] < 0 || f[kHour] < 0)
        return std::nullopt;
    // The stamp must end here: a blank, the closing quote or the line's end.
    See(m, m.pos + 3);
    // Without this, a form ending in seconds would accept the front of "09:05:07.250" and leave
    // ".250" to be taken for a channel entry.
    if (m.pos < text.size() && BlankAt(text, m.pos) == 0 && text[m.pos] != '"')
        return std::nullopt;
    int hour = f[kHour];
    if (m.twelve) {
        // A twelve-hour time needs its AM or PM and an hour from 1 to 12.
        if (f[kPm] < 0 || hour < 1 || hour > 12)
            return std::nullopt;
        // 12 AM becomes 0, 1 AM stays 1, 12 PM is 12 and 1 PM is 13.
        hour = hour % 12 + (f[kPm] == 1 ? 12 : 0);
    }
    return toEpoch(f[kYear], f[kMonth], f[kDay], hour, f[kMinute], f[kSecond], f[kMsec]);
}

// Gives the seconds since the epoch by the first form that fits. `used`, the length of the stamp,
// is written only on success.
std::optional<double> LogFormat::timeStamp(QByteArrayView text, qsizetype *used) const
{
    // The stamps of a log share their date and hour for an hour: when this
    // one starts with the bytes the last one had before its minutes, only
    // the rest is matched, and only the forms that did not already fail on
    // those bytes are tried before it.
    if (m_cut.pattern >= 0 && text.size() >= m_cut.bytes.size()
        && std::memcmp(text.data(), m_cut.bytes.constData(), std::size_t(m_cut.bytes.size())) == 0) {
        // When an earlier form fits this stamp, the short way is given up and the full loop below
        // decides, so the result is the one the full loop alone would give.
        bool earlier = false;
        for (int q = 0; q < m_cut.pattern && !earlier; ++q) {
            if (!(m_cut.retry & (quint64(1) << q)))
                continue;
            Match m;
            const Pattern &pattern = m_patterns[std::size_t(q)];
            earlier = MatchTokens(pattern, 0, pattern.tokens.size(), text, m) && finish(text, m).has_value();
        }
        if (!earlier) {
            const Pattern &pattern = m_patterns[std::size_t(m_cut.pattern)];
            // Takes up the match as it stood at the cut: fields up to the hour already filled in,
            // position just behind the shared bytes. If the rest does not fit, the full loop still
            // gets its turn.
            Match m;
            m.f = m_cut.fields;
            m.twelve = m_cut.twelve;
            m.pos = m_cut.bytes.size();
            if (MatchTokens(pattern, pattern.cut, pattern.tokens.size(), text, m))
                if (const std::optional<double> secs = finish(text, m)) {
                    *used = m.pos;
                    return secs;
                }
        }
    }
    for (std::size_t q = 0; q < m_patterns.size(); ++q) {
        const Pattern &pattern = m_patterns[q];
        Match m;
        bool ok = MatchTokens(pattern, 0, pattern.cut, text, m);
        // Kept before the minutes are read: this is the state the next stamp can start from.
        const Match atCut = m;
        ok = ok && MatchTokens(pattern, pattern.cut, pattern.tokens.size(), text, m);
        std::optional<double> secs;
        if (ok)
            secs = finish(text, m);
        if (!secs) {
            // Which earlier forms a later stamp must try again is known once
            // the cut is: marked below against it.
            m_failedHorizon[q] = m.horizon;
            continue;
        }
        *used = m.pos;
        // Forgotten first, so that a form that cannot be remembered leaves no older beginning
        // behind.
        m_cut.pattern = -1;
        // Remembered only if nothing behind the cut was looked at before it. "2024-03-15 09:" ends
        // at 14 and the blank's three extra bytes also reach 14, so it is. "2024/3/5 9:" ends at
        // 11 but the blank looked up to 12, so such stamps go the full way. The limit of 64 is the
        // number of bits in retry.
        if (pattern.cut < pattern.tokens.size() && atCut.horizon <= atCut.pos && q < 64) {
            m_cut.pattern = int(q);
            m_cut.bytes = text.first(atCut.pos).toByteArray();
            m_cut.fields = atCut.f;
            m_cut.twelve = atCut.twelve;
            m_cut.retry = 0;
            // All forms before q failed on this very stamp, so their horizons are fresh. One that
            // failed within the shared bytes will fail again: "M/d/yyyy" stops at the third byte
            // of "2024-". One that got past the cut, say for want of milliseconds, may fit the
            // next stamp and is marked.
            for (std::size_t e = 0; e < q; ++e)
                if (m_failedHorizon[e] > atCut.pos)
                    m_cut.retry |= quint64(1) << e;
        }
        return secs;
    }
    return std::nullopt;
}

// Reads one line without its line end, such as "2024-03-15 09:05:07 1#:23.5 2#:-4,0", with or
// without quotes around the whole. Anything unexpected refuses the whole line, so no half-read
// values get out; a stamp with no entries behind it is a reading without values.
std::optional<Reading> ParseLogLine(QByteArrayView line, const LogFormat &format)
{
    qsizetype pos = 0;
    if (line.startsWith("\xEF\xBB\xBF"))
        pos = 3;
    const auto skipBlanks = [&] {
        while (qsizetype n = BlankAt(line, pos))
            pos += n;
    };
    skipBlanks();
    const bool quoted = pos < line.size() && line[pos] == '"';
    if (quoted)
        ++pos;
    qsizetype used = 0;
    const std::optional<double> time = format.timeStamp(line.sliced(pos), &used);
    if (!time)
        return std::nullopt;
    pos += used;

    Reading reading;
    reading.time = *time;
    // A channel the line does not mention stays NaN, which LoadLog takes as no value.
    reading.celsius.fill(std::numeric_limits<float>::quiet_NaN());
    std::array<bool, kChannels> seen{};
    bool closed = false;
    for (;;) {
        skipBlanks();
        if (pos >= line.size())
            break;
        if (line[pos] == '"') {
            // Only blanks may follow the closing quote.
            ++pos;
            skipBlanks();
            // Refused: text behind the quote, or a closing quote on a line that opened with none.
            if (pos != line.size() || !quoted || closed)
                return std::nullopt;
            closed = true;
            break;
        }
        // One entry: channel digit, "#:", the value.
        if (pos + 3 >= line.size() || line[pos] < '1' || line[pos] > '8' || line[pos + 1] != '#' || line[pos + 2] != ':')
            return std::nullopt;
        // Channel 1 is index 0, channel 8 index 7.
        const int channel = line[pos] - '1';
        pos += 3;
        const qsizetype start = pos;
        if (pos < line.size() && (line[pos] == '-' || line[pos] == '+'))
            ++pos;
        qsizetype digits = 0;
        while (pos < line.size() && isDigit(line[pos])) {
            ++pos;
            ++digits;
        }
        // Digits are needed on both sides of the point, so ".5" and "5." are refused. This is the
        // form that Decimal() takes for granted.
        if (digits == 0)
            return std::nullopt;
        if (pos < line.size() && (line[pos] == '.' || line[pos] == ',')) {
            ++pos;
            qsizetype fraction = 0;
            while (pos < line.size() && isDigit(line[pos])) {
                ++pos;
                ++fraction;
            }
            if (fraction == 0)
                return std::nullopt;
        }
        // The value must end here: "23.5C" is refused rather than read as 23.5.
        if (pos < line.size() && BlankAt(line, pos) == 0 && line[pos] != '"')
            return std::nullopt;
        const std::optional<float> stored = Decimal(line.sliced(start, pos - start));
        if (!stored)
            return std::nullopt;
        // A register read of more than eight words starts again at box 1; the
        // first word is the channel's temperature.
        if (!seen[channel]) {
            seen[channel] = true;
            reading.celsius[channel] = *stored;
        }
    }
    // A line that opens with a quote and lacks the closing one may have been cut short, perhaps
    // inside its last value.
    if (quoted && !closed)
        return std::nullopt;
    return reading;
}

// Returns how many bytes were used up. With atEnd false an unfinished last line is left over, and
// LogFollower reads it again from there once more has been written. LoadLog passes true because it
// cuts its pieces at line ends itself.
qsizetype ReadLogLines(QByteArrayView bytes, bool atEnd, const LogFormat &format, std::vector<Reading> &out,
                       LogCounts &counts)
{
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    while (pos < size) {
        const char *from = bytes.data() + pos;
        const auto *lf = static_cast<const char *>(std::memchr(from, '\n', std::size_t(size - pos)));
        const qsizetype lfEnd = lf ? lf - bytes.data() : size;
        // Searched only up to the line feed, so the search never runs on through later lines. LF,
        // CR LF and a lone CR all end a line.
        const auto *cr = static_cast<const char *>(std::memchr(from, '\r', std::size_t(lfEnd - pos)));
        const qsizetype end = cr ? cr - bytes.data() : lfEnd;
        // No line end was found and more may come: pos stays at the start of this line.
        if (end == size && !atEnd)
            break;
        // A CR at the very end may be the first half of CR LF.
        if (end + 1 == size && bytes[end] == '\r' && !atEnd)
            break;
        QByteArrayView line = bytes.sliced(pos, end - pos);
        while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t'))
            line.chop(1);
        while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t'))
            line = line.sliced(1);
        // The logger's comment lines ("# 一号炉（站号 2）记录通道 1-6：…") tell
        // what the readings below are; they are neither readings nor damage.
        const bool comment = line.startsWith('#') || line.startsWith("\xEF\xBB\xBF#");
        // Empty lines, an empty pair of quotes and a lone byte order mark count neither as read
        // nor as skipped. This also covers a CR LF split between two of LoadLog's pieces: the
        // second then starts with an LF, which is just an empty line.
        if (!comment && !line.isEmpty() && line != "\"\"" && line != "\xEF\xBB\xBF" && line != "\xEF\xBB\xBF\"\"") {
            if (std::optional<Reading> reading = ParseLogLine(line, format)) {
                out.push_back(*reading);
                ++counts.read;
            } else {
                ++counts.skipped;
            }
        }
        pos = end;
        // CR LF is stepped over as one line end.
        if (pos < size && bytes[pos] == '\r') {
            ++pos;
            if (pos < size && bytes[pos] == '\n')
                ++pos;
        } else if (pos < size) {
            ++pos;
        }
    }
    return pos;
}

QByteArray ValueText(double celsius)
{
    char buffer[64];
    // Without a precision, std::to_chars writes the fewest digits that give back the same float.
    // The cast matters: 23.1 stored as a float and widened again would otherwise show the digits
    // of the double.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, float(celsius), std::chars_format::fixed);
    if (error != std::errc())
        return QByteArray::number(celsius, 'f', 1);
    QByteArray text(buffer, end - buffer);
    // Whole numbers get a decimal place: 23 is written as "23.0".
    if (!text.contains('.'))
        text += ".0";
    return text;
}

} // namespace trend

/*
 * Checks typed text, turns it into doubles or bounded whole numbers, and formats numbers as text.
 * Reading goes through one pattern first, so strtod meets plain decimal notation only; the
 * whole-number readers then round, and check the range last. A refusal at any of these steps comes
 * back as nullopt. Calls share nothing but the compiled pattern.
 */
#include "app/Numbers.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace numbers {

namespace {
const QRegularExpression &numericPattern()
{
    // Compiled once, at the first call. "5.", ".5" and "1e3" match; ".", "1,5" and "0x10" do not.
    static const QRegularExpression re(
        QStringLiteral(R"(^[ \t]*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?[ \t]*$)"));
    return re;
}
} // namespace

bool IsNumeric(QStringView text)
{
    return numericPattern().match(text).hasMatch();
}

std::optional<double> ParseNumber(QStringView text)
{
    if (!IsNumeric(text))
        return std::nullopt;
    const QByteArray latin = text.trimmed().toLatin1();
    const double value = std::strtod(latin.constData(), nullptr); // "C" locale: always "."
    // The pattern does not bound the exponent: "1e999" matches, but strtod gives infinity for it.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

double RoundHalfEven(double value)
{
    // nearbyint uses the current rounding mode, which is round-to-nearest-even
    // unless somebody changed it; do it explicitly instead.
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1.0;
    // A tie: 2.5 has the even floor 2 and stays there; -2.5 has floor -3, fmod gives -1, and the
    // result is -2.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

namespace {
std::optional<long long> inRange(double whole, long long lo, long long hi)
{
    // Compared before the conversion, because casting a double that long long cannot hold is
    // undefined. Both bounds are allowed values.
    if (whole < static_cast<double>(lo) || whole > static_cast<double>(hi))
        return std::nullopt;
    return static_cast<long long>(whole);
}
} // namespace

std::optional<long long> WholeFloor(QStringView text, long long lo, long long hi)
{
    const auto value = ParseNumber(text);
    if (!value)
        return std::nullopt;
    return inRange(std::floor(*value), lo, hi);
}

std::optional<long long> WholeRounded(QStringView text, long long lo, long long hi)
{
    const auto value = ParseNumber(text);
    if (!value)
        return std::nullopt;
    return inRange(RoundHalfEven(*value), lo, hi);
}

QString GeneralText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // 15 significant digits, as scientific text "d.dddddddddddddde+XX".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const QString sci = QString::fromLatin1(buf);
    const qsizetype ePos = sci.indexOf(QLatin1Char('e'));
    const bool negative = sci.startsWith(QLatin1Char('-'));
    QString digits = sci.mid(negative ? 1 : 0, ePos - (negative ? 1 : 0));
    digits.remove(QLatin1Char('.'));
    int exponent = sci.mid(ePos + 1).toInt();
    // One digit is kept so that zero ends as "0"; the return below comes before the sign is added,
    // so negative zero gives "0" too.
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    if (digits == QLatin1String("0"))
        return QStringLiteral("0");
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (exponent >= 15 || exponent < -15) {
        QString mantissa = digits.left(1);
        if (digits.size() > 1)
            mantissa += QLatin1Char('.') + digits.mid(1);
        return sign + mantissa + QLatin1Char('E') + (exponent < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               + QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    }
    QString text;
    // Places the point: 0.0015 (digits "15", exponent -3) gets two zeros after "0."; 1200 ("12",
    // 3) gets two at the end; 123.45 ("12345", 2) is split after three digits.
    if (exponent < 0) {
        text = QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + digits;
    } else if (digits.size() <= exponent + 1) {
        text = digits + QString(exponent + 1 - digits.size(), QLatin1Char('0'));
    } else {
        text = digits.left(exponent + 1) + QLatin1Char('.') + digits.mid(exponent + 1);
    }
    return sign + text;
}

QString TenthsText(int tenths, const QLocale &locale)
{
    // The sign is handled apart because -5 / 10 is 0 and would lose it: -5 gives "-0.5".
    const int magnitude = std::abs(tenths);
    QString text = QString::number(magnitude / 10) + locale.decimalPoint() + QString::number(magnitude % 10);
    return tenths < 0 ? QStringLiteral("-") + text : text;
}

} // namespace numbers

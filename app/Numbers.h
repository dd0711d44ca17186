#pragma once
// Reading and writing the numbers operators type into text boxes. Every box
// of the window goes through these, so the rules are the same everywhere.

#include <QLocale>
#include <QString>
#include <QStringView>
#include <optional>

namespace numbers {

// Optional blanks, optional sign, digits with an optional decimal point and
// fraction (at least one digit in all), optional exponent, optional blanks.
bool IsNumeric(QStringView text);

// The value of a numeric text; nullopt when IsNumeric is false or the value
// is not finite.
std::optional<double> ParseNumber(QStringView text);

// Whole number nearest to value, halves to the even neighbour.
double RoundHalfEven(double value);

// Rounded down (towards minus infinity) / rounded half to even, then checked
// against [lo, hi]; nullopt when not numeric or out of range.
std::optional<long long> WholeFloor(QStringView text, long long lo, long long hi);
std::optional<long long> WholeRounded(QStringView text, long long lo, long long hi);

// General number text: 15 significant digits, "." as separator, no trailing
// zeros, no exponent below 1E15; larger or tiny magnitudes use an exponent
// form ("1.5E+15") that ParseNumber reads back to the same value.
QString GeneralText(double value);

// The "#0.0" pattern with the locale's decimal separator: tenths of a unit,
// at least one digit before the separator, exactly one after.
QString TenthsText(int tenths, const QLocale &locale = QLocale());

} // namespace numbers

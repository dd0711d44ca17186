/*
 * Converts between temperature and platinum resistance in both directions, and works out how large
 * an error is allowed at a temperature. Celsius() inverts Ohms() and takes both its limits and its
 * refinement from it, so a change to the forward equation changes the inverse too. A tolerance is
 * either a class, whose limit widens with |t|, or a fixed value; its text key can be turned back
 * into a tolerance. Nothing here keeps state between calls.
 */
#include "calibration/Iec60751.h"

#include <cmath>

#include "app/Numbers.h"

namespace iec60751 {

double Ohms(double t)
{
    double r = kR0 * (1.0 + kA * t + kB * t * t);
    // The extra term is zero at t = 0, so the two branches meet there without a jump.
    if (t < 0)
        r += kR0 * kC * (t - 100.0) * t * t * t;
    return r;
}

std::optional<double> Celsius(double ohms)
{
    // NaN, infinity and values outside the range end here, before the square root; both limits
    // themselves are accepted.
    if (!std::isfinite(ohms) || ohms < Ohms(kLowestCelsius) || ohms > Ohms(kHighestCelsius))
        return std::nullopt;
    // At and above 0 degrees C the quadratic is the whole equation; below, its
    // root is a close start for Newton's method on the quartic.
    double t = (-kA + std::sqrt(kA * kA - 4.0 * kB * (1.0 - ohms / kR0))) / (2.0 * kB);
    if (ohms < kR0) {
        for (int i = 0; i < 30; ++i) {
            const double f = Ohms(t) - ohms;
            // Derivative of Ohms() below zero: (t - 100)t³ gives 4t³ - 300t². It must change
            // together with that equation.
            const double df = kR0 * (kA + 2.0 * kB * t + kC * (4.0 * t * t * t - 300.0 * t * t));
            const double step = f / df;
            t -= step;
            if (std::abs(step) < 1e-10)
                break;
        }
    }
    return t;
}

double Tolerance::at(double t) const
{
    // The sign is dropped: class B at -100 gives 0.3 + 0.5 = 0.8. The class range is not checked
    // here; covers() does that.
    const double a = std::abs(t);
    switch (kind) {
    case ToleranceClass::AA: return 0.1 + 0.0017 * a;
    case ToleranceClass::A: return 0.15 + 0.002 * a;
    case ToleranceClass::B: return 0.3 + 0.005 * a;
    case ToleranceClass::Fixed: return fixedCelsius;
    }
    return 0.0;
}

QString Tolerance::text() const
{
    switch (kind) {
    case ToleranceClass::AA: return QStringLiteral("AA级 ±(0.1+0.0017|t|) °C");
    case ToleranceClass::A: return QStringLiteral("A级 ±(0.15+0.002|t|) °C");
    case ToleranceClass::B: return QStringLiteral("B级 ±(0.3+0.005|t|) °C");
    case ToleranceClass::Fixed: return QStringLiteral("±%1 °C").arg(numbers::GeneralText(fixedCelsius));
    }
    return {};
}

namespace {
struct Range {
    double lo, hi;
};
Range rangeOf(ToleranceClass k)
{
    switch (k) {
    case ToleranceClass::AA: return {-50, 250};
    case ToleranceClass::A: return {-100, 450};
    case ToleranceClass::B: return {-196, 600};
    // A fixed tolerance has no class range, so it gets the whole conversion range.
    case ToleranceClass::Fixed: break;
    }
    return {kLowestCelsius, kHighestCelsius};
}
} // namespace

bool Tolerance::covers(double celsius) const
{
    const Range r = rangeOf(kind);
    return std::isfinite(celsius) && celsius >= r.lo && celsius <= r.hi;
}

QString Tolerance::rangeText() const
{
    if (kind == ToleranceClass::Fixed)
        return {};
    const Range r = rangeOf(kind);
    return QStringLiteral("%1 °C至%2 °C").arg(numbers::GeneralText(r.lo), numbers::GeneralText(r.hi));
}

QString Tolerance::key() const
{
    switch (kind) {
    case ToleranceClass::AA: return QStringLiteral("AA");
    case ToleranceClass::A: return QStringLiteral("A");
    case ToleranceClass::B: return QStringLiteral("B");
    case ToleranceClass::Fixed: return numbers::GeneralText(fixedCelsius);
    }
    return {};
}

std::optional<Tolerance> Tolerance::FromKey(const QString &key)
{
    if (key == QLatin1String("AA"))
        return Tolerance{ToleranceClass::AA, 0.0};
    if (key == QLatin1String("A"))
        return Tolerance{ToleranceClass::A, 0.0};
    if (key == QLatin1String("B"))
        return Tolerance{ToleranceClass::B, 0.0};
    // Other keys must be a number strictly between 0 and 100: "0.5" gives a fixed ±0.5, while "0"
    // and "100" give nullopt.
    const std::optional<double> value = numbers::ParseNumber(key);
    if (value && *value > 0 && *value < 100)
        return Tolerance{ToleranceClass::Fixed, *value};
    return std::nullopt;
}

} // namespace iec60751

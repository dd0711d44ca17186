#pragma once
// The platinum resistance thermometer of IEC 60751 (R0 = 100 ohm): the
// Callendar-Van Dusen equation both ways, and the tolerance classes, so that a
// reference resistor stands for a temperature and an error can be judged.

#include <QString>
#include <optional>

namespace iec60751 {

inline constexpr double kR0 = 100.0;
inline constexpr double kA = 3.9083e-3;
inline constexpr double kB = -5.775e-7;
inline constexpr double kC = -4.183e-12; // below 0 degrees C only
inline constexpr double kLowestCelsius = -200.0;
inline constexpr double kHighestCelsius = 850.0;

// Resistance of a PT100 at `celsius`.
double Ohms(double celsius);
// Temperature of a PT100 of `ohms`; nullopt outside -200..850 degrees C or
// for a value that is no number.
std::optional<double> Celsius(double ohms);

enum class ToleranceClass { AA, A, B, Fixed };

// What an error is judged against: a class of the standard (the allowed
// deviation grows with the temperature) or a fixed value in degrees C.
struct Tolerance {
    ToleranceClass kind = ToleranceClass::A;
    double fixedCelsius = 0.0; // for Fixed only
    // The allowed deviation (plus or minus) at `celsius`.
    double at(double celsius) const;
    // "A级 ±(0.15+0.002|t|)", "±0.50 °C": for the dialog, the record and the certificate.
    QString text() const;
    // Whether the class is defined at `celsius` (IEC 60751, wire-wound
    // elements: AA -50..250, A -100..450, B -196..600 degrees C; a fixed
    // value everywhere).
    bool covers(double celsius) const;
    QString rangeText() const; // "-50 °C至250 °C"; empty for a fixed value
    // "AA", "A", "B" or the fixed value's number, as the set-up file keeps it.
    QString key() const;
    static std::optional<Tolerance> FromKey(const QString &key);
    bool operator==(const Tolerance &) const = default;
};

} // namespace iec60751

#pragma once
// What the table under the chart says about one channel between marker A and
// marker B: the values at the markers, their difference and slope, and the
// distribution of the readings between them.

#include <QString>
#include <QStringList>
#include <optional>

#include "alarm/Alarm.h"

namespace trend {

class TrendSeries;

struct MarkerStats {
    std::optional<double> atA, atB;   // the channel at the reading nearest each marker
    std::optional<double> difference; // B − A
    std::optional<double> slopePerHour;
    std::optional<double> minimum, maximum, mean, median;
    std::optional<double> deviation; // sample standard deviation (n − 1)
    qsizetype readings = 0;          // readings with a value from A to B, both included
    qsizetype gaps = 0;              // stretches of readings without a value among them
    // Seconds the alarm was in force above the high / below the low limit,
    // as the logger's alarm judges the readings from A on (on-delay and
    // hysteresis included): each reading's state holds until the next
    // reading. None without that limit.
    std::optional<double> secondsHigh, secondsLow;
};

// The seconds above: the alarm judged over the readings timed from `a` to
// `b` (either order), starting with no state at the first of them.
struct TimeBeyond {
    double high = 0;
    double low = 0;
};
TimeBeyond TimeBeyondLimits(const TrendSeries &series, int channel, double a, double b, const alarms::Limits &limits);

// Statistics of `channel` over the readings timed from `a` to `b` (either
// order). Extremes and gaps come from the pyramid; mean, deviation and
// median look at each reading once.
// With `limits`, the time beyond each limit too.
MarkerStats StatsBetween(const TrendSeries &series, int channel, double a, double b,
                         const alarms::Limits *limits = nullptr);

// The reading nearest `time`, -1 when there is none.
qsizetype NearestReading(const TrendSeries &series, double time);

// The table's column titles, and one row as text cells ("—" for none);
// `withLimits` adds the seconds above the high and below the low limit.
QStringList MarkerStatsHeader(bool withLimits = false);
QStringList MarkerStatsCells(const MarkerStats &stats, bool withLimits = false);

} // namespace trend

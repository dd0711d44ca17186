#pragma once
// What the table under the chart says about one channel between marker A and
// marker B: the values at the markers, their difference and slope, and the
// distribution of the readings between them.

#include <QString>
#include <QStringList>
#include <optional>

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
};

// Statistics of `channel` over the readings timed from `a` to `b` (either
// order). Extremes and gaps come from the pyramid; mean, deviation and
// median look at each reading once.
MarkerStats StatsBetween(const TrendSeries &series, int channel, double a, double b);

// The reading nearest `time`, -1 when there is none.
qsizetype NearestReading(const TrendSeries &series, double time);

// The table's column titles, and one row as text cells ("—" for none).
QStringList MarkerStatsHeader();
QStringList MarkerStatsCells(const MarkerStats &stats);

} // namespace trend

/*
 * Computes the figures for one channel between two marker times and turns them into table text.
 * StatsBetween sends the times through NearestReading for the values at the markers, and through
 * lowerBound and upperBound for the half-open index range that the other figures share. Time
 * beyond the limits comes from replaying the alarm over that range in TimeBeyondLimits. A figure
 * that cannot be computed stays empty and reaches the table as a dash.
 */
#include "trend/MarkerStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "trend/LogReader.h"
#include "trend/TrendSeries.h"

namespace trend {

qsizetype NearestReading(const TrendSeries &series, double time)
{
    // With a reading present, the step back below can never go under index 0.
    if (series.isEmpty())
        return -1;
    qsizetype i = series.lowerBound(time);
    // Past the last reading the first test decides alone, so time(i) is not asked for there. A tie
    // goes to the later reading: with readings at 10 and 20, time 14 gives the one at 10 and 15
    // the one at 20.
    if (i >= series.size() || (i > 0 && time - series.time(i - 1) < series.time(i) - time))
        --i;
    return i;
}

TimeBeyond TimeBeyondLimits(const TrendSeries &series, int channel, double a, double b, const alarms::Limits &limits)
{
    TimeBeyond beyond;
    const qsizetype from = series.lowerBound(std::min(a, b)), to = series.upperBound(std::max(a, b));
    alarms::Channel state;
    const float *v = series.values(channel);
    for (qsizetype i = from; i < to; ++i) {
        const double t = series.time(i);
        // Step carries its state from reading to reading, so they must go in by time. NaN becomes
        // an empty value, and seconds become whole milliseconds.
        alarms::Step(state, limits, v[i] == v[i] ? std::optional<double>(v[i]) : std::nullopt,
                     qint64(std::llround(t * 1000.0)));
        // The last reading still goes through Step but has no successor to hold until. Readings at
        // 0, 10 and 20 s that are all High give 20 s.
        if (i + 1 >= to)
            break;
        const double held = series.time(i + 1) - t;
        if (state.state == alarms::State::High)
            beyond.high += held;
        else if (state.state == alarms::State::Low)
            beyond.low += held;
    }
    return beyond;
}

MarkerStats StatsBetween(const TrendSeries &series, int channel, double a, double b, const alarms::Limits *limits)
{
    MarkerStats stats;
    // Done before the early returns, so a limit that is set gives 0 seconds rather than none when
    // the range is empty.
    if (limits && limits->any()) {
        const TimeBeyond beyond = TimeBeyondLimits(series, channel, a, b, *limits);
        if (limits->high)
            stats.secondsHigh = beyond.high;
        if (limits->low)
            stats.secondsLow = beyond.low;
    }
    const qsizetype ia = NearestReading(series, a), ib = NearestReading(series, b);
    if (ia < 0)
        return stats;
    const auto valueAt = [&](qsizetype i) -> std::optional<double> {
        const double v = series.value(channel, i);
        return std::isnan(v) ? std::nullopt : std::optional<double>(v);
    };
    stats.atA = valueAt(ia);
    stats.atB = valueAt(ib);
    if (stats.atA && stats.atB) {
        stats.difference = *stats.atB - *stats.atA;
        const double hours = (series.time(ib) - series.time(ia)) / 3600.0;
        // Both markers may pick the same reading, which leaves no time to divide by. Swapping the
        // markers flips both signs, so the slope stays the same: 20.0 to 21.5 in half an hour is
        // 3.0 per hour.
        if (hours != 0)
            stats.slopePerHour = *stats.difference / hours;
    }
    const qsizetype from = series.lowerBound(std::min(a, b)), to = series.upperBound(std::max(a, b));
    if (from >= to)
        return stats;
    const MinMaxPyramid::Extent e = series.extent(channel, from, to);
    stats.readings = e.present;
    // Jumps from the start of a gap to the next value and on to the next gap. A gap reaching the
    // range's end makes firstPresent give `to`, which ends the loop.
    for (qsizetype gap = series.firstMissing(channel, from, to); gap < to;) {
        ++stats.gaps;
        gap = series.firstMissing(channel, series.firstPresent(channel, gap, to), to);
    }
    if (!e.any())
        return stats;
    stats.minimum = e.low;
    stats.maximum = e.high;
    std::vector<float> values;
    values.reserve(std::size_t(e.present));
    const float *v = series.values(channel);
    for (qsizetype i = from; i < to; ++i)
        if (v[i] == v[i])
            values.push_back(v[i]);
    // Welford's running mean and squared deviations: no loss for values far from 0.
    double mean = 0, m2 = 0;
    qsizetype n = 0;
    for (const float x : values) {
        ++n;
        const double d = x - mean;
        mean += d / double(n);
        // One factor uses the mean before x, the other the mean after it. For 2 and 4 the second
        // step adds 2 * 1, so the deviation is sqrt(2 / 1).
        m2 += d * (x - mean);
    }
    stats.mean = mean;
    if (n > 1)
        stats.deviation = std::sqrt(m2 / double(n - 1));
    const std::size_t half = values.size() / 2;
    // Reorders the copy so that nothing before `half` is larger than values[half]. With an even
    // count the other middle value is therefore the largest of that front part: 4, 1, 3, 2 gives 3
    // and 2, median 2.5.
    std::nth_element(values.begin(), values.begin() + qsizetype(half), values.end());
    double median = values[half];
    if (values.size() % 2 == 0)
        median = (median + double(*std::max_element(values.begin(), values.begin() + qsizetype(half)))) / 2.0;
    stats.median = median;
    return stats;
}

QStringList MarkerStatsHeader(bool withLimits)
{
    QStringList header{QStringLiteral("通道"),   QStringLiteral("A处值"),  QStringLiteral("B处值"),  QStringLiteral("差值"),
            QStringLiteral("斜率（/小时）"), QStringLiteral("最小值"), QStringLiteral("最大值"), QStringLiteral("平均值"),
            QStringLiteral("中位数"), QStringLiteral("标准差"), QStringLiteral("读数"),   QStringLiteral("间断")};
    if (withLimits)
        header << QStringLiteral("超上限（秒）") << QStringLiteral("超下限（秒）");
    return header;
}

// The cells begin with the value at A; the channel, first in the header, has no cell here.
// `withLimits` must match the header's for the columns to line up.
QStringList MarkerStatsCells(const MarkerStats &s, bool withLimits)
{
    const auto exact = [](const std::optional<double> &v) {
        return v ? QString::fromLatin1(ValueText(*v)) : QStringLiteral("—");
    };
    // Derived figures get three decimals: more would only show float noise.
    const auto derived = [](const std::optional<double> &v) {
        return v ? QString::number(*v, 'f', 3) : QStringLiteral("—");
    };
    // Whole seconds as such ("12"), else to the millisecond.
    const auto seconds = [](const std::optional<double> &v) {
        return v ? QString::number(std::round(*v * 1000.0) / 1000.0, 'g', 12) : QStringLiteral("—");
    };
    QStringList cells{exact(s.atA),        exact(s.atB),         derived(s.difference), derived(s.slopePerHour),
            exact(s.minimum),    exact(s.maximum),     derived(s.mean),       derived(s.median),
            derived(s.deviation), QString::number(s.readings), QString::number(s.gaps)};
    if (withLimits)
        cells << seconds(s.secondsHigh) << seconds(s.secondsLow);
    return cells;
}

} // namespace trend

#pragma once
// The trend page's data: eight curves that share their time stamps, one value
// per reading in each (NaN where the channel had no value, which breaks the
// drawn line). A reading is 8 bytes of time and 4 per channel (the log and the
// module give single precision), and each curve keeps a min/max pyramid
// beside it, so drawing and fitting the axes read O(log n) summaries instead
// of every point.

#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "trend/LogReader.h"
#include "trend/MinMaxPyramid.h"

namespace trend {

class TrendSeries {
public:
    // Keeps at least `capacity` readings, dropping the oldest beyond it in
    // batches of capacity / 64 (0: keeps everything).
    explicit TrendSeries(qsizetype capacity = 0);
    TrendSeries(const TrendSeries &) = delete;
    TrendSeries &operator=(const TrendSeries &) = delete;

    // One reading; NaN for a channel without value. A time before the last
    // one is put in its place, in all eight curves alike.
    void append(double time, const std::array<double, kChannels> &celsius);
    void append(const Reading &reading);
    void reserve(qsizetype readings);
    // Replaces everything with curves of equal length (sorted by time here
    // when the clock went back) and builds their pyramids, one channel per
    // call of `work` through `each` when given (the loader runs them on
    // several threads).
    using ForEachChannel = std::function<void(const std::function<void(int channel)> &work)>;
    void assign(std::vector<double> times, std::array<std::vector<float>, kChannels> values,
                const ForEachChannel &each = {});
    void clear();

    qsizetype size() const { return qsizetype(m_times.size()); }
    bool isEmpty() const { return m_times.empty(); }
    qsizetype capacity() const { return m_capacity; }
    // Readings dropped from the front so far: index i is reading number dropped() + i.
    qint64 dropped() const { return m_dropped; }
    double time(qsizetype index) const { return m_times[std::size_t(index)]; }
    double value(int channel, qsizetype index) const { return m_values[channel][std::size_t(index)]; }
    const double *times() const { return m_times.data(); }
    const float *values(int channel) const { return m_values[channel].data(); }
    // The first reading at or after `time`, and the first after it.
    qsizetype lowerBound(double time) const;
    qsizetype upperBound(double time) const;

    // Lowest and highest value and the count of values of a channel over
    // readings [from, to), from the pyramid.
    MinMaxPyramid::Extent extent(int channel, qsizetype from, qsizetype to) const;
    // The first reading in [from, to) with a value / without one; `to` if none.
    qsizetype firstPresent(int channel, qsizetype from, qsizetype to) const;
    qsizetype firstMissing(int channel, qsizetype from, qsizetype to) const;
    // Lowest and highest value of a channel over all readings (none when it
    // has no value at all).
    std::optional<std::pair<double, double>> valueRange(int channel) const;
    // The extents of the stretches without a gap in [from, to) (see MinMaxPyramid).
    void stretches(int channel, qsizetype from, qsizetype to, std::vector<MinMaxPyramid::Extent> &out) const;
    void prefetch(int channel, qsizetype from, qsizetype to) const
    {
        m_pyramids[channel].prefetch(values(channel), from, to);
    }
    // Changes with every change of the readings, and is never the same for
    // two series: what is computed from them can be kept until it changes.
    quint64 revision() const { return m_revision; }
    // Bytes the curves and their pyramids hold allocated.
    qint64 allocatedBytes() const;

private:
    void dropOldest();
    void rebuildPyramids();
    void changed();

    std::vector<double> m_times;
    std::array<std::vector<float>, kChannels> m_values;
    std::array<MinMaxPyramid, kChannels> m_pyramids;
    qsizetype m_capacity;
    qint64 m_dropped = 0;
    quint64 m_revision = 0;
};

} // namespace trend

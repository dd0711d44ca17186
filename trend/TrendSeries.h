#pragma once
// The trend page's data: eight curves that share their time stamps, one point
// per reading in each (NaN where the channel had no value, which breaks the
// drawn line). The curves are the very containers the graphs draw, shared
// with them, so a reading is stored once: 16 bytes per channel.

#include <QSharedPointer>
#include <QVector>
#include <array>
#include <optional>
#include <qcustomplot.h>

#include "trend/LogReader.h"

namespace trend {

class Curve;

class TrendSeries {
public:
    // Keeps at least `capacity` readings, dropping the oldest beyond it in
    // batches of capacity / 64 (0: keeps everything).
    explicit TrendSeries(qsizetype capacity = 0);
    ~TrendSeries();
    TrendSeries(const TrendSeries &) = delete;
    TrendSeries &operator=(const TrendSeries &) = delete;

    // One reading; NaN for a channel without value. A time before the last
    // one is put in its place, in all eight curves alike.
    void append(double time, const std::array<double, kChannels> &celsius);
    // Replaces everything with eight curves of equal length, sorted by time;
    // their value ranges when the caller knows them already.
    void assign(std::array<QVector<QCPGraphData>, kChannels> curves,
                const std::array<std::optional<QCPRange>, kChannels> &ranges = {});
    void clear();

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    qsizetype capacity() const { return m_capacity; }
    // Readings dropped from the front so far: index i is reading number dropped() + i.
    qint64 dropped() const { return m_dropped; }
    double time(qsizetype index) const;
    double value(int channel, qsizetype index) const;
    // The first reading at or after `time`, and the first after it.
    qsizetype lowerBound(double time) const;
    qsizetype upperBound(double time) const;
    // Lowest and highest value of a channel over all readings (none when it
    // has no value at all); kept up to date as readings come, so a redraw
    // with everything in view need not look at every point.
    std::optional<QCPRange> valueRange(int channel) const;
    // Bytes the curves hold allocated.
    qint64 allocatedBytes() const;

    QSharedPointer<QCPGraphDataContainer> curve(int channel) const;

private:
    std::array<QSharedPointer<Curve>, kChannels> m_curves;
    qsizetype m_capacity;
    qint64 m_dropped = 0;
    mutable std::array<std::optional<QCPRange>, kChannels> m_ranges;
    mutable bool m_rangesKnown = true;
};

} // namespace trend

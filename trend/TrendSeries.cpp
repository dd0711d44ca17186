/*
 * Holds the readings as one time array and eight parallel value arrays, where index i means the
 * same reading in all of them. Times stay sorted, because the searches are binary. Readings come
 * in singly through append() or as a whole log through assign(), and either way each channel's
 * pyramid is brought up to date before changed() gives the series a new revision. Range queries go
 * to the pyramids, which store no values and are handed the channel's array on each call.
 */
#include "trend/TrendSeries.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace trend {

namespace {
// At least 1, so small capacities still trim. For 600000 it is 9375: the series grows to 609375
// readings, then falls back to 600000.
qsizetype Batch(qsizetype capacity) { return std::max<qsizetype>(1, capacity / 64); }
// Shared by all series and atomic, so two series never get the same revision, even when changed on
// different threads.
std::atomic<quint64> revisions{0};
} // namespace

TrendSeries::TrendSeries(qsizetype capacity) : m_capacity(capacity) { changed(); }

void TrendSeries::changed() { m_revision = ++revisions; }

void TrendSeries::reserve(qsizetype readings)
{
    m_times.reserve(std::size_t(readings));
    for (auto &v : m_values)
        v.reserve(std::size_t(readings));
}

void TrendSeries::append(const Reading &reading)
{
    std::array<double, kChannels> celsius;
    for (int c = 0; c < kChannels; ++c)
        celsius[c] = reading.celsius[c];
    append(reading.time, celsius);
}

void TrendSeries::append(double time, const std::array<double, kChannels> &celsius)
{
    // Reserving here keeps push_back from choosing the growth itself: with capacity 600000, a full
    // 524288 goes to 609375 instead of doubling to 1048576.
    if (m_capacity > 0 && m_times.size() == m_times.capacity()) {
        // Grow by doubling, but never beyond what the history may hold.
        const qsizetype limit = m_capacity + Batch(m_capacity);
        const qsizetype next = std::min(limit, std::max<qsizetype>(1024, size() * 2));
        if (next > size())
            reserve(next);
    }
    if (!m_times.empty() && time < m_times.back()) {
        // A clock set back: the reading goes where its time belongs, and the
        // pyramids are made again (rare, so O(n) is fine).
        const auto at = std::size_t(upperBound(time));
        m_times.insert(m_times.begin() + qsizetype(at), time);
        for (int c = 0; c < kChannels; ++c)
            m_values[c].insert(m_values[c].begin() + qsizetype(at), float(celsius[c]));
        rebuildPyramids();
    } else {
        m_times.push_back(time);
        for (int c = 0; c < kChannels; ++c) {
            m_values[c].push_back(float(celsius[c]));
            m_pyramids[c].appended(m_values[c].data(), size());
        }
    }
    // Without the test for 0, an unlimited series would be emptied here: Batch(0) is 1 and the
    // excess would be its whole size.
    if (m_capacity > 0 && size() >= m_capacity + Batch(m_capacity))
        dropOldest();
    changed();
}

void TrendSeries::dropOldest()
{
    // Moves the rest to the front within the same allocation; the pyramids
    // are made again once per batch, O(1) per reading.
    const qsizetype excess = size() - m_capacity;
    m_times.erase(m_times.begin(), m_times.begin() + excess);
    for (auto &v : m_values)
        v.erase(v.begin(), v.begin() + excess);
    // Keeps reading numbers steady across a trim: after a first drop of 9375, index 0 is reading
    // number 9375.
    m_dropped += excess;
    rebuildPyramids();
}

void TrendSeries::rebuildPyramids()
{
    for (int c = 0; c < kChannels; ++c)
        m_pyramids[c].rebuild(m_values[c].data(), size());
}

// Each value array must be as long as `times`. The capacity is not applied here; a later append()
// trims any excess.
void TrendSeries::assign(std::vector<double> times, std::array<std::vector<float>, kChannels> values,
                         const ForEachChannel &each)
{
    if (!std::is_sorted(times.begin(), times.end())) {
        // One order for all eight, stable so equal times keep the file's order.
        std::vector<quint32> order(times.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = quint32(i);
        // Sorts indices, not readings: times 5, 3, 4 give the order 1, 2, 0, which is then applied
        // to the times and every channel.
        std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) { return times[a] < times[b]; });
        std::vector<double> sortedTimes(times.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            sortedTimes[i] = times[order[i]];
        times = std::move(sortedTimes);
        for (auto &v : values) {
            std::vector<float> sorted(v.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                sorted[i] = v[order[i]];
            v = std::move(sorted);
        }
    }
    m_times = std::move(times);
    m_values = std::move(values);
    m_dropped = 0;
    // Built only after the moves, since it reads the members. Each call writes just its own
    // channel's pyramid, so channels can run in parallel, but `each` must finish them all before
    // it returns: `build` is a local.
    const std::function<void(int)> build = [this](int c) { m_pyramids[c].rebuild(m_values[c].data(), size()); };
    if (each)
        each(build);
    else
        rebuildPyramids();
    changed();
}

void TrendSeries::clear()
{
    m_times.clear();
    for (auto &v : m_values)
        v.clear();
    for (auto &p : m_pyramids)
        p.clear();
    m_dropped = 0;
    changed();
}

qsizetype TrendSeries::lowerBound(double t) const
{
    return std::lower_bound(m_times.begin(), m_times.end(), t) - m_times.begin();
}

// For times 1, 2, 2, 3 and t = 2, lowerBound() gives 1 and this gives 3; past the last reading
// both give size().
qsizetype TrendSeries::upperBound(double t) const
{
    return std::upper_bound(m_times.begin(), m_times.end(), t) - m_times.begin();
}

MinMaxPyramid::Extent TrendSeries::extent(int channel, qsizetype from, qsizetype to) const
{
    return m_pyramids[channel].extent(values(channel), std::max<qsizetype>(0, from), std::min(to, size()));
}

// Unlike extent(), passes the range on without clamping it, as does firstMissing().
qsizetype TrendSeries::firstPresent(int channel, qsizetype from, qsizetype to) const
{
    return m_pyramids[channel].firstPresent(values(channel), from, to);
}

qsizetype TrendSeries::firstMissing(int channel, qsizetype from, qsizetype to) const
{
    return m_pyramids[channel].firstMissing(values(channel), from, to);
}

void TrendSeries::stretches(int channel, qsizetype from, qsizetype to, std::vector<MinMaxPyramid::Extent> &out) const
{
    m_pyramids[channel].stretches(values(channel), std::max<qsizetype>(0, from), std::min(to, size()), out);
}

std::optional<std::pair<double, double>> TrendSeries::valueRange(int channel) const
{
    const MinMaxPyramid::Extent e = extent(channel, 0, size());
    if (!e.any())
        return std::nullopt;
    return std::make_pair(double(e.low), double(e.high));
}

// Counts capacity, not size, so a trim does not lower the share of the time and value arrays.
qint64 TrendSeries::allocatedBytes() const
{
    qint64 total = qint64(m_times.capacity() * sizeof(double));
    for (int c = 0; c < kChannels; ++c)
        total += qint64(m_values[c].capacity() * sizeof(float)) + m_pyramids[c].allocatedBytes();
    return total;
}

} // namespace trend

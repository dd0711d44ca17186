#include "trend/TrendSeries.h"

#include <algorithm>
#include <cmath>

namespace trend {

// A graph container that grows by steps it is told and drops from its front
// in place, so a full live history never holds twice its size while growing.
class Curve : public QCPGraphDataContainer {
public:
    Curve() { setAutoSqueeze(false); }

    void add(const QCPGraphData &point, qsizetype limit)
    {
        if (mData.size() == mData.capacity()) {
            qsizetype next = std::max<qsizetype>(1024, mData.capacity() * 2);
            if (limit > 0)
                next = std::min(next, limit + mPreallocSize);
            if (next > mData.capacity())
                mData.reserve(next);
        }
        QCPGraphDataContainer::add(point);
    }
    // Removes the first n points; the rest moves to the front within the
    // same allocation.
    void dropFront(qsizetype n)
    {
        mPreallocSize += int(n);
        squeeze(true, false);
    }
    void assign(const QVector<QCPGraphData> &points)
    {
        set(points, true);
        mPreallocSize = 0;
    }
    qsizetype allocated() const { return mData.capacity(); }
};

TrendSeries::TrendSeries(qsizetype capacity) : m_capacity(capacity)
{
    for (auto &curve : m_curves)
        curve = QSharedPointer<Curve>::create();
}

TrendSeries::~TrendSeries() = default;

namespace {
qsizetype Batch(qsizetype capacity) { return std::max<qsizetype>(1, capacity / 64); }
} // namespace

void TrendSeries::append(double time, const std::array<double, kChannels> &celsius)
{
    const qsizetype limit = m_capacity > 0 ? m_capacity + Batch(m_capacity) : 0;
    for (int c = 0; c < kChannels; ++c) {
        m_curves[c]->add(QCPGraphData(time, celsius[c]), limit);
        if (m_rangesKnown && !std::isnan(celsius[c])) {
            std::optional<QCPRange> &r = m_ranges[c];
            r = r ? QCPRange(std::min(r->lower, celsius[c]), std::max(r->upper, celsius[c]))
                  : QCPRange(celsius[c], celsius[c]);
        }
    }
    if (m_capacity > 0 && size() >= limit) {
        const qsizetype excess = size() - m_capacity;
        for (auto &curve : m_curves)
            curve->dropFront(excess);
        m_dropped += excess;
        // The dropped readings may have held the extremes.
        m_rangesKnown = false;
    }
}

void TrendSeries::assign(std::array<QVector<QCPGraphData>, kChannels> curves,
                         const std::array<std::optional<QCPRange>, kChannels> &ranges)
{
    for (int c = 0; c < kChannels; ++c)
        m_curves[c]->assign(curves[c]);
    m_dropped = 0;
    m_ranges = ranges;
    m_rangesKnown = std::any_of(ranges.begin(), ranges.end(), [](const auto &r) { return r.has_value(); });
}

void TrendSeries::clear()
{
    for (auto &curve : m_curves)
        curve->clear();
    m_dropped = 0;
    m_ranges = {};
    m_rangesKnown = true;
}

std::optional<QCPRange> TrendSeries::valueRange(int channel) const
{
    if (!m_rangesKnown) {
        for (int c = 0; c < kChannels; ++c) {
            bool found = false;
            const QCPRange r = m_curves[c]->valueRange(found);
            m_ranges[c] = found ? std::optional<QCPRange>(r) : std::nullopt;
        }
        m_rangesKnown = true;
    }
    return m_ranges[channel];
}

qsizetype TrendSeries::size() const { return m_curves[0]->size(); }

double TrendSeries::time(qsizetype index) const { return (m_curves[0]->constBegin() + index)->key; }

double TrendSeries::value(int channel, qsizetype index) const { return (m_curves[channel]->constBegin() + index)->value; }

qsizetype TrendSeries::lowerBound(double t) const
{
    const Curve &c = *m_curves[0];
    return std::lower_bound(c.constBegin(), c.constEnd(), t,
                            [](const QCPGraphData &p, double key) { return p.key < key; })
        - c.constBegin();
}

qsizetype TrendSeries::upperBound(double t) const
{
    const Curve &c = *m_curves[0];
    return std::upper_bound(c.constBegin(), c.constEnd(), t,
                            [](double key, const QCPGraphData &p) { return key < p.key; })
        - c.constBegin();
}

qint64 TrendSeries::allocatedBytes() const
{
    qint64 total = 0;
    for (const auto &curve : m_curves)
        total += qint64(curve->allocated()) * qint64(sizeof(QCPGraphData));
    return total;
}

QSharedPointer<QCPGraphDataContainer> TrendSeries::curve(int channel) const { return m_curves[channel]; }

} // namespace trend

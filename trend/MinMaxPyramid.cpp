#include "trend/MinMaxPyramid.h"

#include <algorithm>

namespace trend {

namespace {

constexpr qsizetype B = MinMaxPyramid::kBlock;

// NaN fails every comparison, so it never becomes an extreme.
inline void Take(MinMaxPyramid::Extent &e, float v)
{
    if (v == v) {
        e.low = v < e.low ? v : e.low;
        e.high = v > e.high ? v : e.high;
        ++e.present;
    }
}

} // namespace

void MinMaxPyramid::addBlock(const float *values, qsizetype block)
{
    Extent e;
    for (qsizetype i = block * B; i < (block + 1) * B; ++i)
        Take(e, values[i]);
    if (m_levels.empty())
        m_levels.emplace_back();
    m_levels[0].push_back(Node{e.low, e.high, quint32(e.present)});
    // Like a binary counter: a completed pair makes a node one level up.
    for (std::size_t k = 0; m_levels[k].size() % 2 == 0; ++k) {
        const Node &a = m_levels[k][m_levels[k].size() - 2];
        const Node &b = m_levels[k].back();
        const Node up{std::min(a.low, b.low), std::max(a.high, b.high), a.present + b.present};
        if (k + 1 == m_levels.size())
            m_levels.emplace_back();
        m_levels[k + 1].push_back(up);
    }
}

void MinMaxPyramid::rebuild(const float *values, qsizetype size)
{
    m_levels.clear();
    if (size >= B) {
        m_levels.emplace_back();
        m_levels[0].reserve(std::size_t(size / B));
    }
    for (qsizetype b = 0; b < size / B; ++b)
        addBlock(values, b);
}

void MinMaxPyramid::appended(const float *values, qsizetype size)
{
    if (size % B == 0)
        addBlock(values, size / B - 1);
}

MinMaxPyramid::Extent MinMaxPyramid::extent(const float *values, qsizetype from, qsizetype to) const
{
    Extent e;
    if (from >= to)
        return e;
    qsizetype lo = (from + B - 1) / B, hi = to / B;
    if (lo >= hi) {
        for (qsizetype i = from; i < to; ++i)
            Take(e, values[i]);
        return e;
    }
    for (qsizetype i = from; i < lo * B; ++i)
        Take(e, values[i]);
    for (qsizetype i = hi * B; i < to; ++i)
        Take(e, values[i]);
    const auto node = [&e](const Node &n) {
        if (n.present > 0) {
            e.low = std::min(e.low, n.low);
            e.high = std::max(e.high, n.high);
            e.present += n.present;
        }
    };
    for (std::size_t k = 0; lo < hi; ++k, lo >>= 1, hi >>= 1) {
        if (lo & 1)
            node(m_levels[k][std::size_t(lo++)]);
        if (hi & 1)
            node(m_levels[k][std::size_t(--hi)]);
    }
    return e;
}

qsizetype MinMaxPyramid::find(const float *values, qsizetype from, qsizetype to, bool present) const
{
    const auto rawMatch = [&](qsizetype i) { return (values[i] == values[i]) == present; };
    const auto nodeMatch = [&](std::size_t k, qsizetype index) {
        const quint32 n = m_levels[k][std::size_t(index)].present;
        return present ? n > 0 : qsizetype(n) < (B << k);
    };
    const qsizetype head = std::min(to, (from + B - 1) / B * B);
    for (qsizetype i = from; i < head; ++i)
        if (rawMatch(i))
            return i;
    if (head >= to)
        return to;
    qsizetype b = head / B;
    const qsizetype end = to / B;
    while (b < end) {
        // The largest node that starts at block b and ends inside the range.
        std::size_t k = 0;
        while (k + 1 < m_levels.size() && (b & ((qsizetype(2) << k) - 1)) == 0 && b + (qsizetype(2) << k) <= end
               && (b >> (k + 1)) < qsizetype(m_levels[k + 1].size()))
            ++k;
        if (nodeMatch(k, b >> k)) {
            while (k > 0) {
                --k;
                if (!nodeMatch(k, b >> k))
                    b += qsizetype(1) << k;
            }
            for (qsizetype i = b * B; i < (b + 1) * B; ++i)
                if (rawMatch(i))
                    return i;
        }
        b += qsizetype(1) << k;
    }
    for (qsizetype i = std::max(head, end * B); i < to; ++i)
        if (rawMatch(i))
            return i;
    return to;
}

qsizetype MinMaxPyramid::firstPresent(const float *values, qsizetype from, qsizetype to) const
{
    return find(values, from, to, true);
}

qsizetype MinMaxPyramid::firstMissing(const float *values, qsizetype from, qsizetype to) const
{
    return find(values, from, to, false);
}

qint64 MinMaxPyramid::allocatedBytes() const
{
    qint64 total = 0;
    for (const auto &level : m_levels)
        total += qint64(level.capacity() * sizeof(Node));
    return total;
}

} // namespace trend

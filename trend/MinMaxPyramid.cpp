/*
 * Answers range questions about a float array in which NaN marks a missing value: extremes, count
 * of values, next value or gap, and the unbroken stretches. Complete blocks of B values are
 * summarised in nodes, and pairs of nodes in a node one level up, so node i of level k covers
 * blocks i << k up to (i + 1) << k. Long stretches are also recorded in m_runs as values arrive.
 * The array stays with the caller, who must pass the one the nodes were built from; changing an
 * earlier value calls for rebuild().
 */
#include "trend/MinMaxPyramid.h"

#include <algorithm>
#include <utility>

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

// Blocks must be added in order without skipping, since a node's position is its block number.
// Adding the fourth block makes level 0 hold 4 nodes, which completes a second node on level 1,
// which in turn completes the first on level 2; that odd count stops the loop.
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

void MinMaxPyramid::clear()
{
    m_levels.clear();
    m_runs.clear();
    m_openStart = -1;
    m_open = Extent{};
    m_shortSinceRun = false;
}

// Follows the stretch that is open at `index`, so the indices must come one by one in rising
// order. m_openStart is -1 while the latest value is missing.
void MinMaxPyramid::track(const float *values, qsizetype index)
{
    const float v = values[index];
    if (v != v) {
        // Remembers that a stretch too short for a record ended here, so that stretches() knows to
        // look before the next long one.
        if (m_openStart >= 0 && index - m_openStart < kLongRun)
            m_shortSinceRun = true;
        m_openStart = -1;
        return;
    }
    if (m_openStart < 0) {
        m_openStart = index;
        m_open = Extent{};
    }
    Take(m_open, v);
    const qsizetype length = index + 1 - m_openStart;
    // The record is made once, when the stretch reaches kLongRun, and takes in the extremes
    // gathered since its start.
    if (length == kLongRun) {
        m_runs.push_back(Run{m_openStart, index + 1, m_open.low, m_open.high, !m_shortSinceRun});
        m_shortSinceRun = false;
    } else if (length > kLongRun) {
        // The open stretch is still the newest record, because another can only begin after a
        // missing value.
        Run &run = m_runs.back();
        run.end = index + 1;
        run.low = m_open.low;
        run.high = m_open.high;
    }
}

void MinMaxPyramid::rebuild(const float *values, qsizetype size)
{
    clear();
    for (qsizetype i = 0; i < size; ++i)
        track(values, i);
    if (size >= B) {
        m_levels.emplace_back();
        m_levels[0].reserve(std::size_t(size / B));
    }
    for (qsizetype b = 0; b < size / B; ++b)
        addBlock(values, b);
}

// Call after each single value added, with the new size: only the last value is tracked, and a
// block is summarised just when it fills up.
void MinMaxPyramid::appended(const float *values, qsizetype size)
{
    track(values, size - 1);
    if (size % B == 0)
        addBlock(values, size / B - 1);
}

MinMaxPyramid::Extent MinMaxPyramid::extent(const float *values, qsizetype from, qsizetype to) const
{
    Extent e;
    if (from >= to)
        return e;
    // Only blocks wholly inside the range may be answered by nodes, so the start rounds up and the
    // end down. With none left, the raw values are read.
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
    // Takes a node at either end when its parent would reach outside the range, then moves up a
    // level. For blocks 1 to 5 (lo 1, hi 6) it takes block 1, then on level 1 nodes 1 and 2,
    // covering 2-3 and 4-5.
    for (std::size_t k = 0; lo < hi; ++k, lo >>= 1, hi >>= 1) {
        if (lo & 1)
            node(m_levels[k][std::size_t(lo++)]);
        if (hi & 1)
            node(m_levels[k][std::size_t(--hi)]);
    }
    return e;
}

// Index of the first value, or first missing one if `present` is false, in the range; `to` when
// there is none.
qsizetype MinMaxPyramid::find(const float *values, qsizetype from, qsizetype to, bool present) const
{
    const auto rawMatch = [&](qsizetype i) { return (values[i] == values[i]) == present; };
    const auto nodeMatch = [&](std::size_t k, qsizetype index) {
        const quint32 n = m_levels[k][std::size_t(index)].present;
        // A node holds a gap when it counts fewer values than the B << k places it covers.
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
        // A step up needs b aligned to the larger node, the node to end by `end`, and the node to
        // exist already, since the newest blocks may lack a parent.
        while (k + 1 < m_levels.size() && (b & ((qsizetype(2) << k) - 1)) == 0 && b + (qsizetype(2) << k) <= end
               && (b >> (k + 1)) < qsizetype(m_levels[k + 1].size()))
            ++k;
        if (nodeMatch(k, b >> k)) {
            // The node has a match, so if the left child has none the right one must; b moves on
            // to it. At level 0 the block scan then finds the exact index.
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

// Visits a node's values from left to right. `run` is the stretch still open from the nodes
// before, so calls must follow the order of the array, and the caller has to store whatever is
// open at the end.
void MinMaxPyramid::walk(std::size_t level, qsizetype index, const float *values, Extent &run,
                         std::vector<Extent> &out) const
{
    const Node &n = m_levels[level][std::size_t(index)];
    // A full node just extends the open stretch and an empty one just ends it; only mixed nodes
    // are descended into.
    if (qsizetype(n.present) == (B << level)) {
        run.low = std::min(run.low, n.low);
        run.high = std::max(run.high, n.high);
        run.present += n.present;
        return;
    }
    if (n.present == 0) {
        if (run.any())
            out.push_back(std::exchange(run, Extent{}));
        return;
    }
    if (level == 0) {
        for (qsizetype i = index * B; i < (index + 1) * B; ++i) {
            if (values[i] == values[i])
                Take(run, values[i]);
            else if (run.any())
                out.push_back(std::exchange(run, Extent{}));
        }
        return;
    }
    walk(level - 1, 2 * index, values, run, out);
    walk(level - 1, 2 * index + 1, values, run, out);
}

void MinMaxPyramid::stretches(const float *values, qsizetype from, qsizetype to, std::vector<Extent> &out) const
{
    out.clear();
    if (from >= to)
        return;
    // The long stretches in the range answer from their record, or, cut by
    // the range's ends, from the pyramid; what lies between them is walked.
    // Each long one begins and ends at a gap, so no stretch spans both.
    auto it = std::partition_point(m_runs.begin(), m_runs.end(), [from](const Run &r) { return r.end <= from; });
    qsizetype pos = from;
    for (; it != m_runs.end() && it->start < to; ++it) {
        const qsizetype a = std::max(it->start, from), b = std::min(it->end, to);
        // With gapBefore set, only missing values lie between the previous long stretch and this
        // one, so the walk can be left out.
        if (pos < a && !it->gapBefore)
            walkRange(values, pos, a, out);
        if (a == it->start && b == it->end)
            out.push_back(Extent{it->low, it->high, b - a});
        else
            out.push_back(extent(values, a, b));
        pos = b;
    }
    if (pos < to)
        walkRange(values, pos, to, out);
}

void MinMaxPyramid::walkRange(const float *values, qsizetype from, qsizetype to, std::vector<Extent> &out) const
{
    Extent run;
    const auto raw = [&](qsizetype a, qsizetype b) {
        for (qsizetype i = a; i < b; ++i) {
            if (values[i] == values[i])
                Take(run, values[i]);
            else if (run.any())
                out.push_back(std::exchange(run, Extent{}));
        }
    };
    qsizetype lo = (from + B - 1) / B, hi = to / B;
    if (lo >= hi) {
        raw(from, to);
    } else {
        raw(from, lo * B);
        // The range's nodes as extent() takes them: those on the left come in
        // order, those on the right in reverse, so they wait on a stack.
        std::pair<std::size_t, qsizetype> right[64];
        int rights = 0;
        for (std::size_t k = 0; lo < hi; ++k, lo >>= 1, hi >>= 1) {
            if (lo & 1)
                walk(k, lo++, values, run, out);
            if (hi & 1)
                right[rights++] = {k, --hi};
        }
        while (rights > 0) {
            --rights;
            walk(right[rights].first, right[rights].second, values, run, out);
        }
        // The loop has changed hi, so the start of the tail is worked out afresh.
        raw(to / B * B, to);
    }
    if (run.any())
        out.push_back(run);
}

// Only hints to the processor's cache; no result depends on it.
void MinMaxPyramid::prefetch(const float *values, qsizetype from, qsizetype to) const
{
    if (from >= to)
        return;
    __builtin_prefetch(values + from);
    __builtin_prefetch(values + to - 1);
    qsizetype lo = from / B, hi = (to - 1) / B;
    for (const auto &level : m_levels) {
        if (level.size() < 4096)
            break; // a few kB, read again and again: in the cache already
        // The last block may be incomplete and a pair unfinished, so the node for an end of the
        // range need not exist yet.
        if (lo < qsizetype(level.size()))
            __builtin_prefetch(level.data() + lo);
        if (hi < qsizetype(level.size()))
            __builtin_prefetch(level.data() + hi);
        lo >>= 1;
        hi >>= 1;
    }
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
    qint64 total = qint64(m_runs.capacity() * sizeof(Run));
    for (const auto &level : m_levels)
        total += qint64(level.capacity() * sizeof(Node));
    return total;
}

} // namespace trend

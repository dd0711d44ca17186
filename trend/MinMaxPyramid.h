#pragma once
// Lowest and highest value, and how many values are present, over any index
// range of one curve in O(log n): a line plot needs only that per pixel
// column, so a redraw costs the same for a day and for a year of readings.
// NaN (no value) is left out of the extremes and counted as a gap.
//
// The pyramid does not hold the values; every call is given them. Level 0
// summarises blocks of kBlock values, each level above pairs of the one below;
// only complete blocks and pairs have a node, so appending a value is O(1)
// amortised and a range's ragged ends are read from the values themselves.

#include <QtGlobal>
#include <limits>
#include <vector>

namespace trend {

class MinMaxPyramid {
public:
    static constexpr qsizetype kBlock = 16;

    struct Extent {
        float low = std::numeric_limits<float>::infinity();
        float high = -std::numeric_limits<float>::infinity();
        qsizetype present = 0; // values that are not NaN
        bool any() const { return present > 0; }
    };

    // Summarises values[0, size) afresh.
    void rebuild(const float *values, qsizetype size);
    // values[size - 1] was just appended (size is the new count).
    void appended(const float *values, qsizetype size);
    void clear();

    Extent extent(const float *values, qsizetype from, qsizetype to) const;
    // The first index in [from, to) with a value / without one; `to` if none.
    qsizetype firstPresent(const float *values, qsizetype from, qsizetype to) const;
    qsizetype firstMissing(const float *values, qsizetype from, qsizetype to) const;
    // The extent of each stretch without a gap in [from, to), in order, into
    // `out` (cleared first): one walk over the nodes, descending only into
    // nodes that hold a gap, where the three calls above would each walk.
    void stretches(const float *values, qsizetype from, qsizetype to, std::vector<Extent> &out) const;
    // Asks the processor to fetch what a call for [from, to) will read: the
    // nodes at both ends of the range on every level, and the values there.
    // A redraw reads ranges in order, so it asks a few ranges ahead and does
    // not wait for memory one node at a time.
    void prefetch(const float *values, qsizetype from, qsizetype to) const;

    qint64 allocatedBytes() const;

private:
    struct Node {
        float low;
        float high;
        quint32 present;
    };
    void addBlock(const float *values, qsizetype block);
    qsizetype find(const float *values, qsizetype from, qsizetype to, bool present) const;
    void walk(std::size_t level, qsizetype index, const float *values, Extent &run, std::vector<Extent> &out) const;
    void walkRange(const float *values, qsizetype from, qsizetype to, std::vector<Extent> &out) const;
    void track(const float *values, qsizetype index);

    std::vector<std::vector<Node>> m_levels;
    // The stretches without a gap of at least kLongRun values, with their
    // extents: a picture of a year crosses thousands of them, and a stretch
    // that lies whole in a pixel column is then one look-up instead of a
    // descent to each of its ends. Shorter ones are walked as before.
    static constexpr qsizetype kLongRun = 64;
    struct Run {
        qsizetype start;
        qsizetype end;
        float low;
        float high;
        bool gapBefore; // nothing but gap since the one before: nothing to walk there
    };
    std::vector<Run> m_runs;
    qsizetype m_openStart = -1; // where the stretch ending at the last value began; -1 after a gap
    Extent m_open;              // its extent
    bool m_shortSinceRun = false; // a short stretch ended since the last long one began
};

} // namespace trend

#include "trend/TrendCurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "trend/MinMaxPyramid.h"
#include "trend/TrendSeries.h"

namespace trend {

namespace {

// Cuts the line (x1,y1)-(x2,y2) to the box; false when nothing is left.
// Lines far off the chart would overflow the painter's fixed-point numbers.
bool Clip(double &x1, double &y1, double &x2, double &y2, const QRectF &box)
{
    double t0 = 0, t1 = 1;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - box.left(), box.right() - x1, y1 - box.top(), box.bottom() - y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    const double ax = x1 + t0 * dx, ay = y1 + t0 * dy;
    x2 = x1 + t1 * dx;
    y2 = y1 + t1 * dy;
    x1 = ax;
    y1 = ay;
    return true;
}

// The pixels of one curve, collected and then drawn in two calls.
class Pixels {
public:
    Pixels(QCPAxis *keyAxis, QCPAxis *valueAxis, const QRect &clip)
        : m_key(keyAxis), m_value(valueAxis),
          m_box(QRectF(clip).adjusted(-2, -2, 2, 2)),
          m_top(clip.top() - 2), m_bottom(clip.bottom() + 2)
    {
        // The time axis's own mapping, spelt out once: a redraw asks it some
        // hundred thousand times while it looks for the columns' edges.
        const QCPRange range = keyAxis->range();
        const QRect rect = keyAxis->axisRect()->rect();
        m_lower = range.lower;
        m_scale = rect.width() / range.size();
        m_left = rect.left();
        if (keyAxis->rangeReversed()) {
            m_scale = -m_scale;
            m_left = rect.right();
        }
        // Mostly one rectangle and one line per column: room for them at
        // once instead of growing (and copying) the lists as they fill.
        m_spans.reserve(clip.width() + 8);
        m_lines.reserve(clip.width() + 8);
    }
    double column(double time) const { return std::floor((time - m_lower) * m_scale + m_left); }
    // The time at which the column after `x` begins (before it, on a reversed axis).
    double nextColumnTime(double x) const { return m_lower + (m_scale > 0 ? x + 1 - m_left : x - m_left) / m_scale; }
    bool sameMapping(double lower, double scale, double left) const
    {
        return lower == m_lower && scale == m_scale && left == m_left;
    }
    double lower() const { return m_lower; }
    double scale() const { return m_scale; }
    double left() const { return m_left; }
    double row(double value) const { return std::floor(m_value->coordToPixel(value)); }
    // Rows of one column from one value to the other, both included.
    void span(double x, double a, double b)
    {
        if (x < m_box.left() || x > m_box.right())
            return;
        double top = std::min(row(a), row(b)), bottom = std::max(row(a), row(b));
        if (bottom < m_top || top > m_bottom)
            return;
        top = std::max(top, m_top);
        bottom = std::min(bottom, m_bottom);
        m_spans.append(QRect(int(x), int(top), 1, int(bottom - top) + 1));
    }
    // The rows of each stretch of one column, joined where they touch or
    // overlap first: the same pixels in fewer rectangles.
    void spans(double x, const std::vector<MinMaxPyramid::Extent> &runs)
    {
        if (runs.size() == 1) {
            span(x, runs.front().low, runs.front().high);
            return;
        }
        if (x < m_box.left() || x > m_box.right())
            return;
        // Stretches whose values overlap cover the rows of their union (the
        // axis maps values in order), so they are joined before their rows
        // are asked for: a column of a year crosses a dozen stretches that
        // mostly overlap.
        m_values.clear();
        for (const MinMaxPyramid::Extent &run : runs)
            m_values.emplace_back(run.low, run.high);
        std::sort(m_values.begin(), m_values.end());
        m_rows.clear();
        for (std::size_t k = 0; k < m_values.size();) {
            float low = m_values[k].first, high = m_values[k].second;
            for (++k; k < m_values.size() && m_values[k].first <= high; ++k)
                high = std::max(high, m_values[k].second);
            const double a = row(low), b = row(high);
            double top = std::min(a, b), bottom = std::max(a, b);
            if (bottom < m_top || top > m_bottom)
                continue;
            m_rows.emplace_back(std::max(top, m_top), std::min(bottom, m_bottom));
        }
        std::sort(m_rows.begin(), m_rows.end());
        for (std::size_t k = 0; k < m_rows.size();) {
            double top = m_rows[k].first, bottom = m_rows[k].second;
            for (++k; k < m_rows.size() && m_rows[k].first <= bottom + 1; ++k)
                bottom = std::max(bottom, m_rows[k].second);
            m_spans.append(QRect(int(x), int(top), 1, int(bottom - top) + 1));
        }
    }
    void line(double x1, double v1, double x2, double v2)
    {
        double y1 = row(v1), y2 = row(v2);
        if (!Clip(x1, y1, x2, y2, m_box))
            return;
        m_lines.append(QLine(int(std::lround(x1)), int(std::lround(y1)), int(std::lround(x2)), int(std::lround(y2))));
    }
    void draw(QCPPainter *painter, const QColor &color) const
    {
        for (const QRect &r : m_spans)
            painter->fillRect(r, color);
        painter->setPen(QPen(color, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawLines(m_lines);
    }

private:
    QCPAxis *m_key;
    QCPAxis *m_value;
    double m_lower = 0, m_scale = 1, m_left = 0;
    QRectF m_box;
    double m_top, m_bottom;
    QVector<QRect> m_spans;
    QVector<QLine> m_lines;
    std::vector<std::pair<float, float>> m_values;
    std::vector<std::pair<double, double>> m_rows;
};

// The readings in view grouped by pixel column: the same for all eight
// curves of a series, so found once per picture and kept while neither the
// view nor the readings change.
struct Columns {
    const TrendSeries *series = nullptr;
    quint64 revision = 0;
    double lower = 0, scale = 0, left = 0;
    qsizetype first = 0, last = 0;
    std::vector<qsizetype> starts; // where each column's readings start, then `last`
    std::vector<double> xs;        // each one's column
};

const Columns &ColumnsOf(const TrendSeries &s, const Pixels &pixels, qsizetype first, qsizetype last)
{
    thread_local Columns c;
    if (c.series == &s && c.revision == s.revision() && pixels.sameMapping(c.lower, c.scale, c.left) && c.first == first
        && c.last == last)
        return c;
    c.series = &s;
    c.revision = s.revision();
    c.lower = pixels.lower();
    c.scale = pixels.scale();
    c.left = pixels.left();
    c.first = first;
    c.last = last;
    c.starts.clear();
    c.xs.clear();
    const double *t = s.times();
    for (qsizetype i = first; i < last;) {
        const double x = pixels.column(t[i]);
        c.starts.push_back(i);
        c.xs.push_back(x);
        const auto same = [&](qsizetype j) { return pixels.column(t[j]) == x; };
        // Readings are mostly evenly spaced: guess where the next column
        // starts from the times, then gallop from the guess and halve.
        qsizetype guess = i + 1;
        const double span = t[last - 1] - t[i], into = pixels.nextColumnTime(x) - t[i];
        if (span > 0 && into > 0 && std::isfinite(into))
            guess = i + 1 + qsizetype(std::min(into / span, 1.0) * double(last - 1 - i));
        guess = std::clamp(guess, i + 1, last);
        qsizetype inside = i, outside = last;
        if (guess < last && same(guess)) {
            inside = guess;
            qsizetype step = 1;
            while (inside + step < last && same(inside + step)) {
                inside += step;
                step *= 2;
            }
            outside = std::min(last, inside + step);
        } else {
            outside = guess;
            for (qsizetype step = 1; outside - step > i; step *= 2) {
                if (same(outside - step)) {
                    inside = outside - step;
                    break;
                }
                outside -= step;
            }
        }
        while (outside - inside > 1) {
            const qsizetype mid = inside + (outside - inside) / 2;
            (same(mid) ? inside : outside) = mid;
        }
        i = outside;
    }
    c.starts.push_back(last);
    return c;
}

} // namespace

TrendCurve::TrendCurve(QCPAxis *keyAxis, QCPAxis *valueAxis, int channel)
    : QCPAbstractPlottable(keyAxis, valueAxis), m_channel(channel)
{
    setAntialiased(false);
    setSelectable(QCP::stNone);
}

void TrendCurve::setSeries(std::shared_ptr<const TrendSeries> series) { m_series = std::move(series); }

double TrendCurve::selectTest(const QPointF &pos, bool onlySelectable, QVariant *) const
{
    if ((onlySelectable && mSelectable == QCP::stNone) || !m_series || m_series->isEmpty() || !mKeyAxis || !mValueAxis)
        return -1;
    // The readings within 3 px either side of the point, and one beyond
    // each side (the lines from them cross these columns).
    double t0 = mKeyAxis->pixelToCoord(pos.x() - 3), t1 = mKeyAxis->pixelToCoord(pos.x() + 3);
    if (t0 > t1)
        std::swap(t0, t1);
    const qsizetype from = std::max<qsizetype>(0, m_series->lowerBound(t0) - 1);
    const qsizetype to = std::min(m_series->size(), m_series->upperBound(t1) + 1);
    if (from >= to)
        return -1;
    const MinMaxPyramid::Extent e = m_series->extent(m_channel, from, to);
    if (!e.any())
        return -1;
    const double a = mValueAxis->coordToPixel(e.low), b = mValueAxis->coordToPixel(e.high);
    const double top = std::min(a, b), bottom = std::max(a, b);
    if (pos.y() >= top && pos.y() <= bottom)
        return 0;
    return std::min(std::abs(pos.y() - top), std::abs(pos.y() - bottom));
}

QCPRange TrendCurve::getKeyRange(bool &foundRange, QCP::SignDomain) const
{
    foundRange = m_series && !m_series->isEmpty();
    if (!foundRange)
        return {};
    return QCPRange(m_series->time(0), m_series->time(m_series->size() - 1));
}

QCPRange TrendCurve::getValueRange(bool &foundRange, QCP::SignDomain, const QCPRange &inKeyRange) const
{
    foundRange = false;
    if (!m_series)
        return {};
    qsizetype from = 0, to = m_series->size();
    if (inKeyRange != QCPRange()) {
        from = m_series->lowerBound(inKeyRange.lower);
        to = m_series->upperBound(inKeyRange.upper);
    }
    const MinMaxPyramid::Extent e = m_series->extent(m_channel, from, to);
    foundRange = e.any();
    return foundRange ? QCPRange(e.low, e.high) : QCPRange();
}

void TrendCurve::draw(QCPPainter *painter)
{
    QCPAxis *keyAxis = mKeyAxis.data();
    QCPAxis *valueAxis = mValueAxis.data();
    if (!m_series || m_series->isEmpty() || !keyAxis || !valueAxis)
        return;
    const TrendSeries &s = *m_series;
    const float *v = s.values(m_channel);
    const double *t = s.times();
    // The visible readings and one beyond each side, whose lines enter the chart.
    const QCPRange keys = keyAxis->range();
    const qsizetype first = std::max<qsizetype>(0, s.lowerBound(keys.lower) - 1);
    const qsizetype last = std::min(s.size(), s.upperBound(keys.upper) + 1);
    if (first >= last)
        return;
    Pixels pixels(keyAxis, valueAxis, clipRect());
    const auto present = [v](qsizetype i) { return v[i] == v[i]; };

    if (m_everyPoint) {
        for (qsizetype i = first; i < last; ++i) {
            if (!present(i))
                continue;
            const double x = pixels.column(t[i]);
            pixels.span(x, v[i], v[i]);
            if (i > first && present(i - 1)) {
                const double px = pixels.column(t[i - 1]);
                if (px == x)
                    pixels.span(x, v[i - 1], v[i]);
                else
                    pixels.line(px, v[i - 1], x, v[i]);
            }
        }
    } else {
        const Columns &columns = ColumnsOf(s, pixels, first, last);
        thread_local std::vector<MinMaxPyramid::Extent> runs;
        const std::size_t groups = columns.starts.size() - 1;
        constexpr std::size_t kAhead = 3;
        for (std::size_t g = 0; g < std::min(groups, kAhead); ++g)
            s.prefetch(m_channel, columns.starts[g], columns.starts[g + 1]);
        for (std::size_t g = 0; g < groups; ++g) {
            if (g + kAhead < groups)
                s.prefetch(m_channel, columns.starts[g + kAhead], columns.starts[g + kAhead + 1]);
            const qsizetype i = columns.starts[g], end = columns.starts[g + 1];
            const double x = columns.xs[g];
            // Each stretch without a gap fills its own rows.
            s.stretches(m_channel, i, end, runs);
            pixels.spans(x, runs);
            if (g > 0 && present(i - 1) && present(i))
                pixels.line(columns.xs[g - 1], v[i - 1], x, v[i]);
        }
    }
    applyDefaultAntialiasingHint(painter);
    pixels.draw(painter, mPen.color());
    // Close enough to tell readings apart: each is marked, so that where the
    // readings are, and where none are, shows.
    const qsizetype inView = s.upperBound(keys.upper) - s.lowerBound(keys.lower);
    const double width = keyAxis->axisRect()->width();
    m_marked = inView > 0 && width >= kMarkSpacing * double(inView);
    if (m_marked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(mPen.color());
        for (qsizetype i = first; i < last; ++i)
            if (present(i))
                painter->drawRect(QRectF(pixels.column(t[i]) - 1, pixels.row(v[i]) - 1, 3, 3));
        painter->setBrush(Qt::NoBrush);
    }
}

void TrendCurve::drawLegendIcon(QCPPainter *painter, const QRectF &rect) const
{
    painter->setPen(mPen);
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

} // namespace trend

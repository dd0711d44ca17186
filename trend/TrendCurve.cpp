#include "trend/TrendCurve.h"

#include <cmath>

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
    }
    double column(double time) const { return std::floor((time - m_lower) * m_scale + m_left); }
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
};

} // namespace

TrendCurve::TrendCurve(QCPAxis *keyAxis, QCPAxis *valueAxis, int channel)
    : QCPAbstractPlottable(keyAxis, valueAxis), m_channel(channel)
{
    setAntialiased(false);
    setSelectable(QCP::stNone);
}

void TrendCurve::setSeries(std::shared_ptr<const TrendSeries> series) { m_series = std::move(series); }

double TrendCurve::selectTest(const QPointF &, bool, QVariant *) const { return -1; }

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
        double previousColumn = 0;
        for (qsizetype i = first; i < last;) {
            const double x = pixels.column(t[i]);
            // The readings of this column: gallop, then halve.
            qsizetype inside = i, step = 1;
            while (inside + step < last && pixels.column(t[inside + step]) == x) {
                inside += step;
                step *= 2;
            }
            qsizetype outside = std::min(last, inside + step);
            while (outside - inside > 1) {
                const qsizetype mid = inside + (outside - inside) / 2;
                (pixels.column(t[mid]) == x ? inside : outside) = mid;
            }
            const qsizetype end = outside;
            const MinMaxPyramid::Extent all = s.extent(m_channel, i, end);
            if (all.present == end - i) {
                pixels.span(x, all.low, all.high);
            } else if (all.any()) {
                // Each stretch without a gap fills its own rows.
                for (qsizetype from = s.firstPresent(m_channel, i, end); from < end;) {
                    const qsizetype to = s.firstMissing(m_channel, from, end);
                    const MinMaxPyramid::Extent run = s.extent(m_channel, from, to);
                    pixels.span(x, run.low, run.high);
                    from = s.firstPresent(m_channel, to, end);
                }
            }
            if (i > first && present(i - 1) && present(i))
                pixels.line(previousColumn, v[i - 1], x, v[i]);
            previousColumn = x;
            i = end;
        }
    }
    applyDefaultAntialiasingHint(painter);
    pixels.draw(painter, mPen.color());
}

void TrendCurve::drawLegendIcon(QCPPainter *painter, const QRectF &rect) const
{
    painter->setPen(mPen);
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

} // namespace trend

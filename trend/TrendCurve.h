#pragma once
// One channel's curve in QCustomPlot, drawn from the series' min/max pyramid:
// per pixel column the first, last, lowest and highest reading, so a redraw
// costs O(width · log n) whatever the number of readings. QCustomPlot keeps
// the axes, the interaction and the export.
//
// The picture is defined on whole pixels: a reading sits in the pixel column
// and row its time and value fall in; readings of one column that follow each
// other without a gap fill the column between them, readings in different
// columns are joined by a 1 px line, and a reading between gaps is one pixel.
// Drawing every point by that rule (setEveryPoint) gives the very same pixels;
// the tests hold one against the other. With at least kMarkSpacing pixels per
// reading in view, each reading also gets a 3 px square.

#include <memory>
#include <qcustomplot.h>

namespace trend {

class TrendSeries;

class TrendCurve : public QCPAbstractPlottable {
    Q_OBJECT
public:
    TrendCurve(QCPAxis *keyAxis, QCPAxis *valueAxis, int channel);

    void setSeries(std::shared_ptr<const TrendSeries> series);
    const TrendSeries *series() const { return m_series.get(); }
    int channel() const { return m_channel; }
    // Draws every reading instead of the pyramid's summary (the reference).
    void setEveryPoint(bool on) { m_everyPoint = on; }
    // From this many pixels per reading in view on, each reading is marked
    // by a 3 px square.
    static constexpr double kMarkSpacing = 5.0;
    // Whether the last drawing marked each reading.
    bool marksReadings() const { return m_marked; }

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;
    QCPRange getKeyRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    // Over the readings in `inKeyRange` (all when it is QCPRange()), from the pyramid.
    QCPRange getValueRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange &inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter *painter) override;
    void drawLegendIcon(QCPPainter *painter, const QRectF &rect) const override;

private:
    std::shared_ptr<const TrendSeries> m_series;
    int m_channel;
    bool m_everyPoint = false;
    bool m_marked = false;
};

} // namespace trend

#pragma once
// Hovering over the chart: a vertical line at the reading nearest the mouse
// and a box with its time and the eight values. Drawn on a layer of its own,
// so following the mouse never redraws the curves.

#include <QObject>
#include <QString>
#include <functional>

class QCPItemStraightLine;
class QCPItemText;
class QCPLayer;
class QCustomPlot;
class QMouseEvent;

namespace trend {

class TrendSeries;

class TrendHover : public QObject {
    Q_OBJECT
public:
    // `series` gives the readings on show (may be null or empty).
    TrendHover(QCustomPlot *plot, std::function<const TrendSeries *()> series);

    // Shows the reading nearest `time`; false (and hidden) when there is none.
    bool showAt(double time);
    void hide();
    bool isShown() const;
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onMove(QMouseEvent *event);

    QCustomPlot *m_plot;
    std::function<const TrendSeries *()> m_series;
    QCPLayer *m_layer;
    QCPItemStraightLine *m_line;
    QCPItemText *m_label;
};

} // namespace trend

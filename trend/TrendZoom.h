#pragma once
// Zooming and panning the time axis: the wheel zooms around the mouse, a drag
// pans, a double click shows everything again. While the operator has not
// zoomed or panned, the page follows the newest reading.

#include <QObject>

class QCPRange;
class QCustomPlot;
class QMouseEvent;
class QWheelEvent;

namespace trend {

class TrendZoom : public QObject {
    Q_OBJECT
public:
    explicit TrendZoom(QCustomPlot *plot);

    bool following() const { return m_following; }
    // Back to following the newest reading with everything in view.
    void showAll();
    // Shows the given time range and stops following, as a zoom by hand does.
    void showRange(const QCPRange &range);

signals:
    // The view should show all readings (a double click, or following again).
    void showAllRequested();

private:
    void onMove(QMouseEvent *event);
    void onWheel(QWheelEvent *event);

    QCustomPlot *m_plot;
    bool m_following = true;
};

} // namespace trend

#pragma once
// Zooming and panning: the wheel zooms the time axis around the mouse, a drag
// pans it; after a click on the temperature axis both act on that axis alone
// (a click on the time axis or in the chart gives them back to time), Shift and a drag zoom into the rectangle drawn (both axes). A
// double click in the chart or on the time axis shows everything again; on
// the temperature axis it fits that axis to the curves in view. While the
// operator has not zoomed or panned, the page follows the newest reading.
// A drag is told as one pan (panning() until panEnded()), so the page need
// not fit the temperature axis at every step of it.

#include <QObject>

class QCPAxis;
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
    // True from the first move of a drag that pans until its release.
    bool panning() const { return m_panning; }
    // A click on the temperature axis selected it: wheel and drag change it
    // alone (the page then holds the limits so made).
    bool valueAxisSelected() const;
    // Back to following the newest reading (with everything in view, or the
    // page's chosen span).
    void showAll();
    // Shows the given time range and stops following, as a zoom by hand does.
    void showRange(const QCPRange &range);
    // Zooms into the rectangle between two points of the chart (pixels).
    void zoomToRect(const QRect &rect);

signals:
    // The view should show all readings (a double click, or following again).
    void showAllRequested();
    // A double click asked for every reading, whatever span was followed.
    void everythingRequested();
    // The temperature axis should fit the curves in view.
    void fitValuesRequested();
    // A rectangle was zoomed into: these temperature limits hold from now on.
    void valuesChosen(double lower, double upper);
    // A drag that panned was let go.
    void panEnded();
    // Following the newest reading began (a double click, "跟随") or ended
    // (a zoom or pan by hand).
    void followingChanged(bool following);
    // A click selected an axis (nullptr: none, wheel and drag act on time).
    void axisSelected(QCPAxis *axis);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onMove(QMouseEvent *event);
    void onWheel(QWheelEvent *event);
    void onDoubleClick(QMouseEvent *event);
    void setFollowing(bool on);
    void actOn(QCPAxis *axis);

    QCustomPlot *m_plot;
    bool m_following = true;
    bool m_panning = false;
};

} // namespace trend

#pragma once
// Marker A and marker B on the time axis: Ctrl+left click places A, Ctrl+right
// click places B; a marker is dragged to move it. With the chart focused the
// keys A and B place a marker at the mouse (or the middle of the view), the
// arrow keys move the last one touched by one reading (with Shift by a tenth
// of the view), Delete or Escape takes both away. Drawn on a layer of their
// own, so moving them never redraws the curves.

#include <QObject>
#include <functional>
#include <optional>

class QCPItemRect;
class QCPItemStraightLine;
class QCPItemText;
class QCPLayer;
class QCustomPlot;
class QMouseEvent;

namespace trend {

class TrendMarkers : public QObject {
    Q_OBJECT
public:
    enum Marker { A = 0, B = 1 };
    // `snap(time, step)` gives the time of the reading nearest `time` (step 0)
    // or the one `step` readings on; nullopt when there are none.
    TrendMarkers(QCustomPlot *plot, std::function<std::optional<double>(double, int)> snap);

    std::optional<double> time(Marker m) const { return m_time[m]; }
    bool bothSet() const { return m_time[A] && m_time[B]; }
    // Places a marker at the reading nearest `time`.
    void place(Marker m, double time);
    void clear();

signals:
    // A marker was placed, dropped after a drag, moved by a key, or cleared.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show();
    std::optional<Marker> grabbed(const QPoint &pos) const;
    bool onKey(int key, Qt::KeyboardModifiers modifiers);

    QCustomPlot *m_plot;
    std::function<std::optional<double>(double, int)> m_snap;
    QCPLayer *m_layer;
    QCPItemStraightLine *m_line[2];
    QCPItemText *m_label[2];
    QCPItemRect *m_band;
    std::optional<double> m_time[2];
    std::optional<Marker> m_dragging;
    Marker m_last = A;
};

} // namespace trend

/*
 * Holds two optional times on the plot's time axis and turns the plot's mouse and key events into
 * changes of them. Each requested time first goes through the snap function, so a stored time is
 * one that function returned; when it returns nothing, the marker stays as it was. Each accepted
 * change ends in show(), which moves the items and redraws just their layer. changed() follows at
 * once, except during a drag, where it waits for the button's release.
 */
#include "trend/TrendMarkers.h"

#include <QKeyEvent>
#include <qcustomplot.h>

namespace trend {

namespace {
constexpr int kGrabPixels = 4;
const QColor kColors[2] = {QColor(0xb0, 0x20, 0x20), QColor(0x20, 0x40, 0xb0)};
} // namespace

TrendMarkers::TrendMarkers(QCustomPlot *plot, std::function<std::optional<double>(double, int)> snap)
    : QObject(plot), m_plot(plot), m_snap(std::move(snap))
{
    // The layer has to exist before the items below are put on it. In buffered mode it has its own
    // paint buffer, which lets show() replot it without drawing the main layer again.
    plot->addLayer(QStringLiteral("markers"), plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    m_layer = plot->layer(QStringLiteral("markers"));
    m_layer->setMode(QCPLayer::lmBuffered);
    m_band = new QCPItemRect(plot);
    m_band->setLayer(m_layer);
    m_band->setPen(Qt::NoPen);
    m_band->setBrush(QColor(120, 120, 120, 28));
    // Across, the corners follow plot coordinates; down, they are fractions of the axis rect, 0 at
    // the top and 1 at the bottom. The band therefore keeps its full height when the value axis is
    // zoomed.
    for (auto *p : {m_band->topLeft, m_band->bottomRight}) {
        p->setTypeX(QCPItemPosition::ptPlotCoords);
        p->setTypeY(QCPItemPosition::ptAxisRectRatio);
        p->setAxes(plot->xAxis, plot->yAxis);
        p->setAxisRect(plot->axisRect());
    }
    for (int m = 0; m < 2; ++m) {
        m_line[m] = new QCPItemStraightLine(plot);
        m_line[m]->setLayer(m_layer);
        m_line[m]->setPen(QPen(kColors[m], 1));
        m_label[m] = new QCPItemText(plot);
        m_label[m]->setLayer(m_layer);
        m_label[m]->setText(m == A ? QStringLiteral("A") : QStringLiteral("B"));
        m_label[m]->setColor(Qt::white);
        m_label[m]->setBrush(kColors[m]);
        m_label[m]->setPadding(QMargins(3, 1, 3, 1));
        m_label[m]->setPositionAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_label[m]->position->setTypeX(QCPItemPosition::ptPlotCoords);
        m_label[m]->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        m_label[m]->position->setAxes(plot->xAxis, plot->yAxis);
        m_label[m]->position->setAxisRect(plot->axisRect());
    }
    for (QCPAbstractItem *item : {static_cast<QCPAbstractItem *>(m_band), static_cast<QCPAbstractItem *>(m_line[0]),
                                  static_cast<QCPAbstractItem *>(m_line[1]), static_cast<QCPAbstractItem *>(m_label[0]),
                                  static_cast<QCPAbstractItem *>(m_label[1])}) {
        item->setSelectable(false);
        item->setClipToAxisRect(true);
    }
    // Without a focus policy the plot would get no key events, and onKey() would never be reached
    // through the filter.
    plot->setFocusPolicy(Qt::StrongFocus);
    plot->installEventFilter(this);
    show();
}

void TrendMarkers::show()
{
    for (int m = 0; m < 2; ++m) {
        const bool set = m_time[m].has_value();
        m_line[m]->setVisible(set);
        m_label[m]->setVisible(set);
        if (set) {
            // A straight line runs on through both points, so the values 0 and 1 just make it
            // vertical; they don't limit its length.
            m_line[m]->point1->setCoords(*m_time[m], 0);
            m_line[m]->point2->setCoords(*m_time[m], 1);
            m_label[m]->position->setCoords(*m_time[m], 0.0);
        }
    }
    m_band->setVisible(bothSet());
    if (bothSet()) {
        // B may lie before A: with A at 50 and B at 20 the band runs from 20 to 50.
        m_band->topLeft->setCoords(std::min(*m_time[A], *m_time[B]), 0);
        m_band->bottomRight->setCoords(std::max(*m_time[A], *m_time[B]), 1);
    }
    m_layer->replot();
}

void TrendMarkers::place(Marker m, double time)
{
    const std::optional<double> at = m_snap(time, 0);
    if (!at)
        return;
    m_time[m] = at;
    m_last = m;
    show();
    emit changed();
}

void TrendMarkers::clear()
{
    m_time[A].reset();
    m_time[B].reset();
    // A drag may be under way when a key clears the markers. Were it left set, the next mouse move
    // would bring the marker back.
    m_dragging.reset();
    show();
    emit changed();
}

std::optional<TrendMarkers::Marker> TrendMarkers::grabbed(const QPoint &pos) const
{
    if (!m_plot->axisRect()->rect().contains(pos))
        return std::nullopt;
    // B is tried first, so it wins where both are in reach. A marker at pixel 300 is grabbed from
    // 296 to 304.
    for (Marker m : {B, A})
        if (m_time[m] && std::abs(m_plot->xAxis->coordToPixel(*m_time[m]) - pos.x()) <= kGrabPixels)
            return m;
    return std::nullopt;
}

bool TrendMarkers::onKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_A || key == Qt::Key_B) {
        const QPoint mouse = m_plot->mapFromGlobal(QCursor::pos());
        const double at = m_plot->axisRect()->rect().contains(mouse) ? m_plot->xAxis->pixelToCoord(mouse.x())
                                                                      : m_plot->xAxis->range().center();
        place(key == Qt::Key_A ? A : B, at);
        return true;
    }
    if (key == Qt::Key_Delete || key == Qt::Key_Escape) {
        // With nothing to clear the key is not consumed and goes on to its usual handling.
        if (!m_time[A] && !m_time[B])
            return false;
        clear();
        return true;
    }
    // The last touched marker can be without a time, as after clear(); the arrow keys then pass
    // through.
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && m_time[m_last]) {
        const int direction = key == Qt::Key_Left ? -1 : 1;
        std::optional<double> next;
        // With Shift the target is a time, snapped to its nearest reading: in a view 200 wide, a
        // marker at 40 asks for 60 or 20. Without it the snap function itself steps one reading on
        // or back.
        if (modifiers & Qt::ShiftModifier)
            next = m_snap(*m_time[m_last] + direction * m_plot->xAxis->range().size() / 10, 0);
        else
            next = m_snap(*m_time[m_last], direction);
        if (next) {
            m_time[m_last] = next;
            show();
            emit changed();
        }
        // Consumed even when there was no further reading to move to.
        return true;
    }
    return false;
}

bool TrendMarkers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_plot)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPoint pos = e->position().toPoint();
        if (!m_plot->axisRect()->rect().contains(pos))
            break;
        if (e->modifiers() & Qt::ControlModifier) {
            if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
                m_plot->setFocus(Qt::MouseFocusReason);
                place(e->button() == Qt::LeftButton ? A : B, m_plot->xAxis->pixelToCoord(pos.x()));
                return true;
            }
        } else if (e->button() == Qt::LeftButton && e->modifiers() == Qt::NoModifier) {
            // Consuming the press keeps the plot from starting its own drag of the axes. A press
            // away from both markers is passed on.
            if (const auto m = grabbed(pos)) {
                m_dragging = m;
                m_last = *m;
                return true;
            }
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            const auto *e = static_cast<QMouseEvent *>(event);
            // The marker follows from reading to reading rather than pixel by pixel.
            if (const auto at = m_snap(m_plot->xAxis->pixelToCoord(e->position().x()), 0)) {
                m_time[*m_dragging] = at;
                show();
            }
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging.reset();
            emit changed();
            return true;
        }
        break;
    case QEvent::KeyPress: {
        const auto *e = static_cast<QKeyEvent *>(event);
        if (onKey(e->key(), e->modifiers()))
            return true;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace trend

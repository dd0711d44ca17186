#include "trend/TrendZoom.h"

#include <qcustomplot.h>

namespace trend {

TrendZoom::TrendZoom(QCustomPlot *plot) : QObject(plot), m_plot(plot)
{
    // QCustomPlot's own drag and wheel zoom, held to the time axis; its wheel
    // zoom keeps the time under the mouse where it is.
    // A click on an axis selects it (QCustomPlot's axis selection); wheel and
    // drag then act on that axis alone.
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis})
        axis->setSelectableParts(QCPAxis::spAxis | QCPAxis::spTickLabels | QCPAxis::spAxisLabel);
    actOn(m_plot->xAxis);
    connect(plot, &QCustomPlot::selectionChangedByUser, this, [this] {
        const bool values = valueAxisSelected();
        actOn(values ? m_plot->yAxis : m_plot->xAxis);
        emit axisSelected(values ? m_plot->yAxis : m_plot->xAxis->selectedParts() != QCPAxis::spNone ? m_plot->xAxis : nullptr);
    });
    // The rectangle is QCustomPlot's; what it zooms is ours (both axes).
    plot->selectionRect()->setPen(QPen(QColor(60, 60, 60), 1, Qt::DashLine));
    plot->selectionRect()->setBrush(QColor(60, 60, 60, 30));
    connect(plot->selectionRect(), &QCPSelectionRect::accepted, this, [this](const QRect &rect, QInputEvent *) {
        m_plot->setSelectionRectMode(QCP::srmNone);
        zoomToRect(rect);
    });
    connect(plot->selectionRect(), &QCPSelectionRect::canceled, this,
            [this](const QRect &, QInputEvent *) { m_plot->setSelectionRectMode(QCP::srmNone); });
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mouseMove, this, &TrendZoom::onMove);
    connect(plot, &QCustomPlot::mouseWheel, this, &TrendZoom::onWheel);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, &TrendZoom::onDoubleClick);
}

bool TrendZoom::valueAxisSelected() const { return m_plot->yAxis->selectedParts() != QCPAxis::spNone; }

void TrendZoom::actOn(QCPAxis *axis)
{
    QCPAxisRect *rect = m_plot->axisRect();
    const bool time = axis == m_plot->xAxis;
    rect->setRangeDrag(time ? Qt::Horizontal : Qt::Vertical);
    rect->setRangeZoom(time ? Qt::Horizontal : Qt::Vertical);
    rect->setRangeDragAxes(time ? axis : nullptr, time ? nullptr : axis);
    rect->setRangeZoomAxes(time ? axis : nullptr, time ? nullptr : axis);
    rect->setRangeZoomFactor(0.85, 0.85);
}

void TrendZoom::showAll()
{
    setFollowing(true);
    emit showAllRequested();
}

void TrendZoom::showRange(const QCPRange &range)
{
    setFollowing(false);
    m_plot->xAxis->setRange(range);
}

void TrendZoom::zoomToRect(const QRect &rect)
{
    const QRect r = rect.normalized();
    if (r.width() < 3 || r.height() < 3)
        return;
    const double lower = m_plot->yAxis->pixelToCoord(r.bottom()), upper = m_plot->yAxis->pixelToCoord(r.top());
    showRange(QCPRange(m_plot->xAxis->pixelToCoord(r.left()), m_plot->xAxis->pixelToCoord(r.right())));
    emit valuesChosen(std::min(lower, upper), std::max(lower, upper));
}

bool TrendZoom::eventFilter(QObject *watched, QEvent *event)
{
    // Shift turns this one drag into a rectangle instead of a pan.
    if (watched == m_plot && event->type() == QEvent::MouseButtonPress) {
        const auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton && e->modifiers() == Qt::ShiftModifier)
            m_plot->setSelectionRectMode(QCP::srmCustom);
    }
    if (watched == m_plot && event->type() == QEvent::MouseButtonRelease && m_panning
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        m_panning = false;
        emit panEnded();
    }
    return QObject::eventFilter(watched, event);
}

void TrendZoom::onMove(QMouseEvent *event)
{
    // A drag pans; a click alone leaves the view as it is.
    if (valueAxisSelected())
        return; // the temperature axis alone moves: the time axis goes on following
    if ((event->buttons() & Qt::LeftButton) && m_plot->selectionRectMode() == QCP::srmNone
        && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        setFollowing(false);
        m_panning = true;
    } else if (event->buttons() & Qt::LeftButton) {
        setFollowing(false);
    }
}

void TrendZoom::onWheel(QWheelEvent *)
{
    if (!valueAxisSelected())
        setFollowing(false);
}

void TrendZoom::setFollowing(bool on)
{
    if (on == m_following)
        return;
    m_following = on;
    emit followingChanged(on);
}

void TrendZoom::onDoubleClick(QMouseEvent *event)
{
    const QRect inner = m_plot->axisRect()->rect();
    const QPointF pos = event->position();
    if (pos.x() < inner.left() && pos.y() >= inner.top() && pos.y() <= inner.bottom())
        emit fitValuesRequested();
    else {
        emit everythingRequested();
        showAll();
    }
}

} // namespace trend

#include "trend/TrendZoom.h"

#include <qcustomplot.h>

namespace trend {

TrendZoom::TrendZoom(QCustomPlot *plot) : QObject(plot), m_plot(plot)
{
    // QCustomPlot's own drag and wheel zoom, held to the time axis; its wheel
    // zoom keeps the time under the mouse where it is.
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->axisRect()->setRangeDrag(Qt::Horizontal);
    plot->axisRect()->setRangeZoom(Qt::Horizontal);
    plot->axisRect()->setRangeDragAxes(plot->xAxis, nullptr);
    plot->axisRect()->setRangeZoomAxes(plot->xAxis, nullptr);
    plot->axisRect()->setRangeZoomFactor(0.85, 1.0);
    connect(plot, &QCustomPlot::mouseMove, this, &TrendZoom::onMove);
    connect(plot, &QCustomPlot::mouseWheel, this, &TrendZoom::onWheel);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *) { showAll(); });
}

void TrendZoom::showAll()
{
    m_following = true;
    emit showAllRequested();
}

void TrendZoom::showRange(const QCPRange &range)
{
    m_following = false;
    m_plot->xAxis->setRange(range);
}

void TrendZoom::onMove(QMouseEvent *event)
{
    // A drag pans; a click alone leaves the view as it is.
    if (event->buttons() & Qt::LeftButton)
        m_following = false;
}

void TrendZoom::onWheel(QWheelEvent *) { m_following = false; }

} // namespace trend

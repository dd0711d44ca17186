/*
 * Follows the mouse over a plot with a dashed vertical line and a text box for the reading nearest
 * the pointer. Mouse moves arrive through the plot's mouseMove signal and are turned into a time,
 * for which showAt() picks a reading and fills both items. hide() undoes this when the pointer
 * leaves, a button is down or there is no reading. The line's visibility is the state that
 * isShown(), text() and hide() go by, so line and box must be switched together.
 */
#include "trend/TrendHover.h"

#include <QDateTime>
#include <cmath>
#include <qcustomplot.h>

#include "trend/TrendSeries.h"

namespace trend {

TrendHover::TrendHover(QCustomPlot *plot, std::function<const TrendSeries *()> series)
    : QObject(plot), m_plot(plot), m_series(std::move(series))
{
    plot->addLayer(QStringLiteral("hover"), plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    m_layer = plot->layer(QStringLiteral("hover"));
    // A buffered layer has its own paint buffer, which is what lets m_layer->replot() leave the
    // other layers alone.
    m_layer->setMode(QCPLayer::lmBuffered);

    m_line = new QCPItemStraightLine(plot);
    m_line->setLayer(m_layer);
    m_line->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    m_line->setSelectable(false);

    m_label = new QCPItemText(plot);
    m_label->setLayer(m_layer);
    m_label->setSelectable(false);
    m_label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setTextAlignment(Qt::AlignLeft);
    m_label->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_label->position->setAxisRect(plot->axisRect());
    m_label->setPadding(QMargins(6, 4, 6, 4));
    m_label->setBrush(QBrush(QColor(255, 255, 255, 230)));
    m_label->setPen(QPen(QColor(160, 160, 160)));
    // New items start visible, so this call gets past the early return in hide(); it needs m_line,
    // m_label and m_layer set.
    hide();

    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mouseMove, this, &TrendHover::onMove);
}

bool TrendHover::isShown() const { return m_line->visible(); }

QString TrendHover::text() const { return isShown() ? m_label->text() : QString(); }

void TrendHover::hide()
{
    if (!m_line->visible())
        return;
    m_line->setVisible(false);
    m_label->setVisible(false);
    m_plot->setAccessibleDescription(QString());
    m_layer->replot();
}

bool TrendHover::showAt(double time)
{
    const TrendSeries *series = m_series();
    if (!series || series->isEmpty()) {
        hide();
        return false;
    }
    qsizetype i = series->lowerBound(time);
    // Past the end, step back to the last reading; otherwise take the closer neighbour, a tie
    // going to the later. With readings at 10 and 20, time 14 gives 10 (4 < 6) and 15 gives 20.
    if (i >= series->size() || (i > 0 && time - series->time(i - 1) < series->time(i) - time))
        --i;
    const double t = series->time(i);
    QString text = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(t * 1000.0)))
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (int c = 0; c < kChannels; ++c) {
        const double v = series->value(c, i);
        text += QStringLiteral("\n通道%1  %2").arg(c + 1).arg(
            std::isnan(v) ? QStringLiteral("—") : QString::fromLatin1(ValueText(v)) + QStringLiteral(" ℃"));
    }
    // A straight item runs on through both points, so two values at the same time make a
    // full-height line on any value range.
    m_line->point1->setCoords(t, 0);
    m_line->point2->setCoords(t, 1);
    m_label->setText(text);
    // The box is drawn, not a widget: the chart tells assistive technology what it shows.
    m_plot->setAccessibleDescription(text);
    // The box sits on the side away from the mouse's reading.
    const QCPRange range = m_plot->xAxis->range();
    const bool leftHalf = t < range.center();
    m_label->setPositionAlignment((leftHalf ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    m_label->position->setCoords(leftHalf ? 0.99 : 0.01, 0.02);
    m_line->setVisible(true);
    m_label->setVisible(true);
    m_layer->replot();
    return true;
}

void TrendHover::onMove(QMouseEvent *event)
{
    if (event->buttons() != Qt::NoButton || !m_plot->axisRect()->rect().contains(event->pos())) {
        hide();
        return;
    }
    showAt(m_plot->xAxis->pixelToCoord(event->pos().x()));
}

bool TrendHover::eventFilter(QObject *watched, QEvent *event)
{
    // Once the pointer is outside the plot no mouse move comes to hide the line, hence the Leave
    // event. The event is passed on, not consumed.
    if (watched == m_plot && event->type() == QEvent::Leave)
        hide();
    return QObject::eventFilter(watched, event);
}

} // namespace trend

/*
 * Runs a QTimer only while the switch is on and the interval is positive; both setters store their
 * value and leave the decision to apply.
 */
#include "app/VbTimer.h"

VbTimer::VbTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &VbTimer::Timer);
}

void VbTimer::setEnabled(bool enabled)
{
    const bool changed = enabled != m_enabled;
    m_enabled = enabled;
    apply(changed);
}

bool VbTimer::setInterval(int milliseconds)
{
    if (milliseconds < 0 || milliseconds > kMaxInterval)
        return false;
    m_interval = milliseconds;
    apply(true); // a new interval starts a new count
    return true;
}

void VbTimer::apply(bool restart)
{
    if (!m_enabled || m_interval <= 0) {
        m_timer.stop();
        return;
    }
    // Enabling a timer that already runs keeps its current count.
    if (restart || !m_timer.isActive())
        m_timer.start(m_interval);
}

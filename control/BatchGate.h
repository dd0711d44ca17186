#pragma once
// One batch at a time: the calibration read batch, the slope and offset write
// batches, the parameter read-back batch and the calibration wizard share the
// channel counter and the line, so a second one would take the first one's
// channels and replies. Every controller asks the same gate.

#include <QString>

namespace control {

class BatchGate {
public:
    // Starts `name` when no batch runs; otherwise returns the refusal that
    // names the one running.
    QString tryStart(const QString &name)
    {
        QString refused = refusal(name);
        if (refused.isEmpty())
            m_running = name;
        return refused;
    }
    // Why `name` could not start now, naming the batch running; empty when
    // none runs. Starts nothing: a handler asks before it takes its boxes.
    QString refusal(const QString &name) const
    {
        if (m_running.isEmpty())
            return {};
        return QStringLiteral("%1正在进行，%2未开始。请等%1结束后再试。").arg(m_running, name);
    }
    void end(const QString &name)
    {
        if (m_running == name)
            m_running.clear();
    }
    QString running() const { return m_running; }
    bool busy() const { return !m_running.isEmpty(); }

private:
    QString m_running;
};

} // namespace control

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
        if (!m_running.isEmpty())
            return QStringLiteral("%1正在进行，%2未开始。请等%1结束后再试。").arg(m_running, name);
        m_running = name;
        return {};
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

#pragma once
// A window timer as the handlers expect it: an interval of 0 to 65535 ms and
// an Enabled switch; it ticks on the window's thread only while enabled with
// a positive interval (a bare QTimer with interval 0 would fire continuously).

#include <QObject>
#include <QTimer>

class VbTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxInterval = 65535;

    explicit VbTimer(QObject *parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    // Refuses (returns false, keeps the old interval) outside 0..65535.
    bool setInterval(int milliseconds);
    // Whether ticks are actually coming.
    bool isTicking() const { return m_timer.isActive(); }

signals:
    void Timer();

private:
    void apply(bool restart);

    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 0;
};

#include "link/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace modbus {

namespace {
bool g_spinning = false;
}

void SetSpinningWaitForBenchmark(bool spinning) { g_spinning = spinning; }

void WaitWithEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (milliseconds <= 0)
        return;
    if (g_spinning) {
        while (clock.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop sleeps in the event dispatcher until something happens; it is
    // resumed for the rest of the time if it ever ends early.
    for (qint64 left = milliseconds - clock.elapsed(); left > 0; left = milliseconds - clock.elapsed()) {
        deadline.start(static_cast<int>(left));
        loop.exec(QEventLoop::AllEvents);
    }
}

} // namespace modbus

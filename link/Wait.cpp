#include "link/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace modbus {

void WaitWithEvents(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (milliseconds <= 0)
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    // The loop sleeps in the event dispatcher until something happens; it is
    // resumed for the rest of the time if it ever ends early. Any other end
    // (the program quits: exit(0) to every loop, then -1 at once from every
    // new one) ends the wait.
    for (qint64 left = milliseconds - clock.elapsed(); left > 0; left = milliseconds - clock.elapsed()) {
        deadline.start(static_cast<int>(left));
        if (loop.exec(QEventLoop::AllEvents) != 1)
            return;
    }
}

} // namespace modbus

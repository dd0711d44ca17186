#include "logger/Journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace logger {

void Say(int priority, const QString &text)
{
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    const QByteArray bytes = text.toUtf8();
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", priority, bytes.constData());
    else
        std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

void Notify(const QString &state) { sd_notify(0, state.toUtf8().constData()); }

int WatchdogIntervalMs()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return 0;
    return static_cast<int>(std::max<uint64_t>(usec / 2000, 1));
}

} // namespace logger

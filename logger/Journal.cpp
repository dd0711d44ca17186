#include "logger/Journal.h"

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// systemd's notification protocol spoken directly (one datagram to the
// socket NOTIFY_SOCKET names, "@" for an abstract one) rather than through
// libsystemd, which with the compression and crypto libraries it pulls in
// would be about 1 MB of the logger's resident memory for these two calls.
void Notify(const QString &state)
{
    const QByteArray where = qgetenv("NOTIFY_SOCKET");
    if (where.isEmpty())
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.size() >= qsizetype(sizeof(address.sun_path)) || (where[0] != '/' && where[0] != '@'))
        return;
    std::memcpy(address.sun_path, where.constData(), std::size_t(where.size()));
    if (where[0] == '@')
        address.sun_path[0] = '\0';
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(where.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const QByteArray text = state.toUtf8();
    ::sendto(fd, text.constData(), std::size_t(text.size()), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
}

int WatchdogIntervalMs()
{
    // For this process only: WATCHDOG_PID, when set, names it.
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != ::getpid())
        return 0;
    bool ok = false;
    const qulonglong usec = qgetenv("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return 0;
    return static_cast<int>(std::clamp<qulonglong>(usec / 2000, 1, 24ULL * 3600 * 1000));
}

} // namespace logger

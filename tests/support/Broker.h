#pragma once
// A real mosquitto broker on 127.0.0.1 at a free port, with its own
// configuration file in a temporary folder, and mosquitto_sub as a
// subscriber whose messages the test reads. For the logger's tests and its
// benchmark: header only, without QtTest; its waits run the event loop, so
// a simulated module in the same process keeps answering meanwhile.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <functional>

#include "LoggerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brokertest {

// Runs the event loop, looking every 50 ms, until `done` says so (true) or
// `ms` have passed (false).
inline bool WaitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A port nothing listens on now (the kernel's choice for a bind to port 0).
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

inline bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class Broker {
public:
    explicit Broker(const QString &dir) : m_dir(dir) {}
    ~Broker() { stop(); }

    // Starts it (again on the same port after a stop); false when it does not listen within 10 s.
    bool start()
    {
        choosePort();
        const QString conf = QDir(m_dir).filePath(QStringLiteral("mosquitto.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // Started by root (as in CI), mosquitto would change to its own user,
        // who cannot read the test's files, and the change clears the signal
        // that ends it with the test.
        const QString user = ::geteuid() == 0 ? QStringLiteral("user root\n") : QString();
        file.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\nmax_queued_messages %2\n%3%4")
                       .arg(m_port)
                       .arg(maxQueued)
                       .arg(user, settings)
                       .toUtf8());
        file.close();
        m_process.setProgram(QStringLiteral("mosquitto"));
        m_process.setArguments({QStringLiteral("-c"), conf});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        loggertest::DiesWithParent(m_process);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        return WaitUntil([this] { return Accepts(m_port) || m_process.state() != QProcess::Running; }, 10000)
            && Accepts(m_port);
    }
    void stop() { loggertest::StopProcess(m_process); }
    int port() const { return m_port; }
    // The port it will listen on, chosen now (else by the first start) for
    // configurations written before it runs.
    int choosePort()
    {
        if (m_port == 0)
            m_port = FreePort();
        return m_port;
    }
    QByteArray output() { return m_process.readAll(); }

    // Messages the broker keeps for a client that is away or behind.
    int maxQueued = 100000;
    // The rest of the configuration (TLS files, a password file).
    QString settings = QStringLiteral("allow_anonymous true\n");

private:
    QString m_dir;
    int m_port = 0;
    QProcess m_process;
};

struct Message {
    bool retained = false;
    QString topic;
    QByteArray payload;
};

// mosquitto_sub on `filters`, QoS 1, printing "MSG <retain> <topic> <payload>" a line.
class Subscriber {
public:
    bool start(int port, const QStringList &filters, const QStringList &more = {})
    {
        QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-d"),
                         QStringLiteral("-F"), QStringLiteral("MSG %r %t %p")};
        for (const QString &f : filters)
            args << QStringLiteral("-t") << f;
        args << more;
        // Line by line: mosquitto_sub writes through stdio, which would hold a pipe's output back.
        m_process.setProgram(QStringLiteral("stdbuf"));
        m_process.setArguments(QStringList{QStringLiteral("-oL"), QStringLiteral("mosquitto_sub")} + args);
        loggertest::DiesWithParent(m_process);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Subscribed once the broker said so.
        return WaitUntil([this] {
            read();
            return m_debug.contains("SUBACK");
        }, 10000);
    }
    ~Subscriber()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QList<Message> messages()
    {
        read();
        return m_messages;
    }
    QList<Message> on(const QString &topic)
    {
        QList<Message> found;
        for (const Message &m : messages())
            if (m.topic == topic)
                found << m;
        return found;
    }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(nl);
            m_pending.remove(0, nl + 1);
            if (!line.startsWith("MSG ")) {
                m_debug += line + '\n';
                continue;
            }
            const QList<QByteArray> parts = line.mid(4).split(' ');
            if (parts.size() < 2)
                continue;
            Message m;
            m.retained = parts[0] == "1";
            m.topic = QString::fromUtf8(parts[1]);
            m.payload = line.mid(4 + parts[0].size() + 1 + parts[1].size() + 1);
            m_messages << m;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QByteArray m_debug;
    QList<Message> m_messages;
};

} // namespace brokertest

#pragma once
// The [metrics] group of logger.conf: listen=ADDRESS:PORT (an IP address,
// never a name to look up: "127.0.0.1:9741", "[::1]:9741", "0.0.0.0:9741").
// Without it the logger serves no metrics.

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <functional>

#include <arpa/inet.h>

namespace logger {

inline constexpr int kDefaultMetricsPort = 9741;

struct MetricsConfig {
    QString listen;          // as written; empty: off
    QString address;         // the IP address of it, without brackets
    int port = 0;
    bool enabled() const { return port != 0; }
    bool operator==(const MetricsConfig &other) const { return listen == other.listen; }
};

inline void AddMetricsKeys(QHash<QString, std::function<QString(const QString &)>> &keys, MetricsConfig *m)
{
    keys.insert(QStringLiteral("listen"), [m](const QString &v) -> QString {
        static const QRegularExpression form(QStringLiteral("^\\[?([0-9A-Fa-f.:]+)\\]?:([0-9]{1,5})$"));
        const auto match = form.match(v);
        const QString wrong = QStringLiteral("listen 应为 IP 地址:端口，例如 127.0.0.1:%1").arg(kDefaultMetricsPort);
        if (!match.hasMatch())
            return wrong;
        // An IPv4 or IPv6 address as the C library reads one (no Qt Network here: see MetricsServer.h).
        const QByteArray address = match.captured(1).toLatin1();
        unsigned char bytes[16];
        const bool ip = ::inet_pton(AF_INET, address.constData(), bytes) == 1 || ::inet_pton(AF_INET6, address.constData(), bytes) == 1;
        const int port = match.captured(2).toInt();
        if (!ip || port < 1 || port > 65535)
            return wrong;
        m->listen = v;
        m->address = match.captured(1);
        m->port = port;
        return {};
    });
}

} // namespace logger

#pragma once
// The [metrics] group of logger.conf: listen=ADDRESS:PORT (an IP address,
// never a name to look up: "127.0.0.1:9741", "[::1]:9741", "0.0.0.0:9741").
// Without it the logger serves no metrics.

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <functional>

namespace logger {

inline constexpr int kDefaultMetricsPort = 9741;

struct MetricsConfig {
    QString listen;          // as written; empty: off
    QHostAddress address;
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
        QHostAddress address;
        const int port = match.captured(2).toInt();
        if (!address.setAddress(match.captured(1)) || port < 1 || port > 65535)
            return wrong;
        m->listen = v;
        m->address = address;
        m->port = port;
        return {};
    });
}

} // namespace logger

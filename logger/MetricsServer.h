#pragma once
// The HTTP side of the metrics endpoint: GET /metrics answered with Qt's
// HTTP server on the event loop. It lives in a module of its own
// (tq7140k-logger-metrics.so, with Qt HttpServer, Qt Network and what they
// pull in: about 2 MB resident), loaded only when [metrics] is on, so a
// logger without metrics maps none of it. The answer's text is composed by
// the logger (Metrics::text) when asked.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace logger {

class MetricsServer : public QObject {
public:
    using QObject::QObject;
    // The port listened on; 0 when listening failed.
    virtual quint16 port() const = 0;
};

// The module's one entry: a server listening on `address` (an IP address as
// written) and `port`, answering with `text()`. Never null.
using MakeMetricsServer = MetricsServer *(*)(const QString &address, quint16 port, std::function<QByteArray()> text);
inline constexpr char kMakeMetricsServer[] = "tq7140k_make_metrics_server";
inline constexpr char kMetricsModule[] = "tq7140k-logger-metrics";

} // namespace logger

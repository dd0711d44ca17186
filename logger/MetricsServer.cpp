// tq7140k-logger-metrics: the metrics endpoint's HTTP server (MetricsServer.h).

#include "logger/MetricsServer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <memory>

namespace {

// Answers /metrics by calling the supplied function anew for each request, keeping no text between
// them; the exported factory below constructs it already listening.
class HttpMetricsServer : public logger::MetricsServer {
public:
    HttpMetricsServer(const QString &address, quint16 port, std::function<QByteArray()> text) : m_text(std::move(text))
    {
        m_server.route(QStringLiteral("/metrics"), [this] {
            return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), m_text());
        });
        // Yields 0 when the port can't be bound, which port() then reports; nothing is thrown.
        m_port = m_server.listen(QHostAddress(address), port);
    }
    quint16 port() const override { return m_port; }

private:
    // Declared before the server, so destroyed after it: the route's handler reaches this through
    // `this`.
    std::function<QByteArray()> m_text;
    QHttpServer m_server;
    quint16 m_port = 0;
};

} // namespace

// C linkage keeps the symbol unmangled, matching kMakeMetricsServer for lookup by name.
extern "C" Q_DECL_EXPORT logger::MetricsServer *tq7140k_make_metrics_server(const QString &address, quint16 port,
                                                                            std::function<QByteArray()> text)
{
    // Has no QObject parent, so the caller must delete it.
    return new HttpMetricsServer(address, port, std::move(text));
}

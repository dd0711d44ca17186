#pragma once
// The logger's Prometheus endpoint: GET /metrics in the text exposition
// format, served by Qt's HTTP server on the event loop (in a module loaded
// only when the endpoint is on, MetricsServer.h), so every figure is
// read straight from the logger's own objects when asked, with no copy and
// no lock: each module and channel's temperature (only as the module last
// sent it), readings by outcome, the bus's transaction times, the MQTT
// queue, and the alarms.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "bus/Bus.h"
#include "logger/MetricsConfig.h"
#include "logger/MetricsServer.h"
#include "logger/Poller.h"

class QLibrary;

namespace logger {

class Logger;

// Upper bounds of the transaction time histogram, in seconds.
inline constexpr std::array<double, 11> kTransactionBuckets{0.01, 0.02, 0.05, 0.075, 0.1, 0.15, 0.2, 0.25, 0.3, 0.5, 1.0};

// A label value as the text format wants it: \\, \" and \n escaped.
QString LabelValue(const QString &text);

class Metrics : public QObject {
    Q_OBJECT
public:
    explicit Metrics(Logger *logger, QObject *parent = nullptr);
    ~Metrics() override;

    // Serves on `config`'s address, or stops; a changed address is taken at once.
    void setConfig(const MetricsConfig &config);
    // The port served (0: none).
    quint16 port() const { return m_port; }

    // Times the transactions of a line's bus master (its histogram labelled
    // with `name()`'s line name when there are several lines).
    void watchLine(bus::Bus *master, std::function<QString()> name);

    void onReading(const Reading &reading);
    // The whole answer to GET /metrics.
    QByteArray text() const;

private:
    struct ModuleFigures {
        message::temperature_read::Celsius celsius{}; // the latest answered reading
        bool answered = false;
        std::array<quint64, 6> outcomes{};            // by bus::Outcome
    };

    Logger *m_logger;
    MetricsConfig m_config;
    std::unique_ptr<QLibrary> m_module;      // the server's module, loaded when first wanted
    std::unique_ptr<MetricsServer> m_server;
    quint16 m_port = 0;
    QHash<QString, ModuleFigures> m_modules; // by name, kept across reloads
    // One line's transaction times, kept by the line's name across reloads.
    struct Histogram {
        std::array<quint64, kTransactionBuckets.size()> buckets{};
        quint64 count = 0;
        double seconds = 0;
    };
    QHash<QString, Histogram> m_lines;
};

} // namespace logger

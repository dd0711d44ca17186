#include "logger/Metrics.h"

#include <QHttpServer>
#include <QHttpServerResponse>

#include "alarm/Alarm.h"
#include "bus/BusMaster.h"
#include "logger/Journal.h"
#include "logger/Logger.h"
#include "logger/MqttPublisher.h"

namespace logger {

QString LabelValue(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

Metrics::Metrics(Logger *logger, QObject *parent) : QObject(parent), m_logger(logger)
{
    // One transaction on the wire at a time: its time runs from the frame sent to its outcome.
    connect(logger->master(), &bus::Bus::sent, this, [this] {
        m_sent.start();
        m_onWire = true;
    });
    connect(logger->master(), &bus::Bus::finished, this, [this](const bus::Result &result) {
        if (!m_onWire || result.outcome == bus::Outcome::NotSent || result.outcome == bus::Outcome::Cancelled) {
            m_onWire = false;
            return;
        }
        m_onWire = false;
        const double s = m_sent.nsecsElapsed() / 1e9;
        ++m_transactions;
        m_transactionSeconds += s;
        for (std::size_t i = 0; i < kTransactionBuckets.size(); ++i)
            if (s <= kTransactionBuckets[i])
                ++m_buckets[i];
    });
}

Metrics::~Metrics() = default;

void Metrics::setConfig(const MetricsConfig &config)
{
    if (m_server && config == m_config)
        return;
    m_config = config;
    m_server.reset();
    m_port = 0;
    if (!config.enabled())
        return;
    m_server = std::make_unique<QHttpServer>();
    m_server->route(QStringLiteral("/metrics"), [this] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), text());
    });
    m_port = m_server->listen(config.address, quint16(config.port));
    if (m_port == 0) {
        m_server.reset();
        Say(kErr, QStringLiteral("指标服务无法在 %1 监听（端口被占用或地址不属于本机）；不提供指标，其余照常运行")
                      .arg(config.listen));
        return;
    }
    Say(kInfo, QStringLiteral("指标服务：http://%1/metrics").arg(config.listen));
}

void Metrics::onReading(const Reading &reading)
{
    const auto &modules = m_logger->config().modules;
    if (reading.module < 0 || reading.module >= modules.size())
        return;
    ModuleFigures &f = m_modules[modules[reading.module].name];
    const auto outcome = static_cast<std::size_t>(reading.result.outcome);
    if (outcome < f.outcomes.size())
        ++f.outcomes[outcome];
    f.answered = reading.valid;
    f.celsius = reading.valid ? reading.celsius : message::temperature_read::Celsius{};
}

QByteArray Metrics::text() const
{
    QString out;
    out.reserve(8192);
    const auto &modules = m_logger->config().modules;
    const AlarmWatch *alarms = m_logger->alarms();
    auto labels = [](const ModuleConfig &m) {
        return QStringLiteral("module=\"%1\",station=\"%2\"").arg(LabelValue(m.name)).arg(m.station);
    };
    auto channelLabels = [&](const ModuleConfig &m, int ch) {
        return labels(m) + QStringLiteral(",channel=\"%1\",name=\"%2\"")
                               .arg(ch)
                               .arg(LabelValue(QStringLiteral("%1 通道%2").arg(m.name).arg(ch)));
    };

    out += QStringLiteral("# HELP tq7140k_temperature_celsius The channel's temperature as the module last sent it; "
                          "absent while the module or channel has no value.\n"
                          "# TYPE tq7140k_temperature_celsius gauge\n");
    for (const ModuleConfig &m : modules) {
        const auto it = m_modules.constFind(m.name);
        if (it == m_modules.constEnd() || !it->answered)
            continue;
        for (int ch = 1; ch <= alarms::kChannels; ++ch)
            if (const auto &v = it->celsius[static_cast<std::size_t>(ch - 1)])
                out += QStringLiteral("tq7140k_temperature_celsius{%1} %2\n").arg(channelLabels(m, ch)).arg(*v, 0, 'f', 1);
    }

    static const char *const outcomeNames[] = {"valid", "exception", "damaged", "no_reply", "not_sent", "cancelled"};
    out += QStringLiteral("# HELP tq7140k_readings_total Readings of the module by outcome.\n"
                          "# TYPE tq7140k_readings_total counter\n");
    for (const ModuleConfig &m : modules) {
        const ModuleFigures f = m_modules.value(m.name);
        for (std::size_t i = 0; i < f.outcomes.size(); ++i)
            out += QStringLiteral("tq7140k_readings_total{%1,outcome=\"%2\"} %3\n")
                       .arg(labels(m), QLatin1String(outcomeNames[i]))
                       .arg(f.outcomes[i]);
    }

    out += QStringLiteral("# HELP tq7140k_bus_transaction_seconds Time from a frame sent to its outcome.\n"
                          "# TYPE tq7140k_bus_transaction_seconds histogram\n");
    for (std::size_t i = 0; i < kTransactionBuckets.size(); ++i)
        out += QStringLiteral("tq7140k_bus_transaction_seconds_bucket{le=\"%1\"} %2\n")
                   .arg(kTransactionBuckets[i])
                   .arg(m_buckets[i]);
    out += QStringLiteral("tq7140k_bus_transaction_seconds_bucket{le=\"+Inf\"} %1\n").arg(m_transactions);
    out += QStringLiteral("tq7140k_bus_transaction_seconds_sum %1\n").arg(m_transactionSeconds, 0, 'g', 12);
    out += QStringLiteral("tq7140k_bus_transaction_seconds_count %1\n").arg(m_transactions);

    const MqttPublisher *mqtt = m_logger->mqtt();
    out += QStringLiteral("# HELP tq7140k_mqtt_queued Readings waiting for the broker's acknowledgement.\n"
                          "# TYPE tq7140k_mqtt_queued gauge\n"
                          "tq7140k_mqtt_queued %1\n"
                          "# HELP tq7140k_mqtt_dropped_total Readings dropped because the queue was full.\n"
                          "# TYPE tq7140k_mqtt_dropped_total counter\n"
                          "tq7140k_mqtt_dropped_total %2\n"
                          "# HELP tq7140k_mqtt_connected Whether the broker is connected (absent without MQTT).\n"
                          "# TYPE tq7140k_mqtt_connected gauge\n")
               .arg(mqtt ? mqtt->queued() : 0)
               .arg(mqtt ? mqtt->dropped() : 0);
    if (mqtt)
        out += QStringLiteral("tq7140k_mqtt_connected %1\n").arg(mqtt->connected() ? 1 : 0);

    out += QStringLiteral("# HELP tq7140k_alarm 1 while an alarm of the channel is in force.\n"
                          "# TYPE tq7140k_alarm gauge\n");
    QString states = QStringLiteral("# HELP tq7140k_alarm_state The channel's alarm state: 1 for the one it is in.\n"
                                    "# TYPE tq7140k_alarm_state gauge\n");
    for (int i = 0; alarms && i < modules.size() && i < alarms->moduleCount(); ++i) {
        const ModuleConfig &m = modules[i];
        for (int ch = 1; ch <= alarms::kChannels; ++ch) {
            if (!m.alarm.limits(ch).any())
                continue;
            const alarms::Channel &c = alarms->channel(i, ch);
            out += QStringLiteral("tq7140k_alarm{%1} %2\n").arg(channelLabels(m, ch)).arg(alarms::InAlarm(c) ? 1 : 0);
            for (const auto s : {alarms::State::Normal, alarms::State::High, alarms::State::Low, alarms::State::NoData})
                states += QStringLiteral("tq7140k_alarm_state{%1,state=\"%2\"} %3\n")
                              .arg(channelLabels(m, ch), alarms::StateKey(s))
                              .arg(c.state == s ? 1 : 0);
        }
    }
    out += states;
    return out.toUtf8();
}

} // namespace logger

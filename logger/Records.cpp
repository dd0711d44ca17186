#include "logger/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace logger {

QString LineText(const LastReading &last, quint64 serialAtPreviousLine, const bus::PortId &portNow)
{
    if (last.serial == 0 || !last.valid || last.serial <= serialAtPreviousLine)
        return {};
    if (portNow.session == 0 || !(last.port == portNow))
        return {};
    return last.outputLine;
}

QString StateTopic(const MqttConfig &mqtt, const QString &module)
{
    return mqtt.prefix + QLatin1Char('/') + module + QStringLiteral("/state");
}

QString ModuleAvailabilityTopic(const MqttConfig &mqtt, const QString &module)
{
    return mqtt.prefix + QLatin1Char('/') + module + QStringLiteral("/availability");
}

QString LoggerAvailabilityTopic(const MqttConfig &mqtt) { return mqtt.prefix + QStringLiteral("/availability"); }

namespace {
// The device's identity: prefix and module name, which also make its topics unique.
QString NodeId(const MqttConfig &mqtt, const QString &module)
{
    QString node = QStringLiteral("tq7140k_") + mqtt.prefix + QLatin1Char('_') + module;
    node.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return node;
}
} // namespace

QString DiscoveryTopic(const MqttConfig &mqtt, const QString &module, int channel)
{
    return QStringLiteral("%1/sensor/%2/ch%3/config").arg(mqtt.discoveryPrefix, NodeId(mqtt, module)).arg(channel);
}

QByteArray StateJson(const QDateTime &time, int station, const message::temperature_read::Celsius &celsius)
{
    // Written out by hand: one message per reading, so it is the logger's
    // busiest text (QDateTime::toString and QByteArray::number cost ten times as much).
    // The time with its offset, so a broker's readers anywhere know the instant, to the millisecond.
    const QDate d = time.date();
    const QTime t = time.time();
    const int offset = time.offsetFromUtc();
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(),
                          d.day(), t.hour(), t.minute(), t.second(), t.msec());
    if (offset == 0)
        n += std::snprintf(buffer + n, sizeof buffer - size_t(n), "Z");
    else
        n += std::snprintf(buffer + n, sizeof buffer - size_t(n), "%c%02d:%02d", offset < 0 ? '-' : '+',
                           std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
    QByteArray json;
    json.reserve(200);
    json.append(buffer, n);
    json += "\",\"station\":";
    json += QByteArray::number(station);
    for (std::size_t i = 0; i < celsius.size(); ++i) {
        n = std::snprintf(buffer, sizeof buffer, ",\"ch%d\":", int(i) + 1);
        json.append(buffer, n);
        if (!celsius[i]) {
            json += "null";
            continue;
        }
        // Tenths of a degree, as the module sends them: exact in whole tenths.
        const long long tenths = std::llround(*celsius[i] * 10.0);
        n = std::snprintf(buffer, sizeof buffer, "%s%lld.%lld", tenths < 0 ? "-" : "", std::llabs(tenths) / 10,
                          std::llabs(tenths) % 10);
        json.append(buffer, n);
    }
    json += '}';
    return json;
}

QByteArray DiscoveryJson(const MqttConfig &mqtt, const ModuleConfig &module, int channel, const QString &version)
{
    const QString node = NodeId(mqtt, module.name);
    const QString ch = QStringLiteral("ch%1").arg(channel);
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), module.name},
        {QStringLiteral("model"), QStringLiteral("TQ7140K")},
        {QStringLiteral("sw_version"), version},
    };
    QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("通道%1").arg(channel)},
        {QStringLiteral("unique_id"), node + QLatin1Char('_') + ch},
        // The entity id Home Assistant gives it first (its domain and a name; object_id is deprecated).
        {QStringLiteral("default_entity_id"),
         QStringLiteral("sensor.") + QString(node).replace(QLatin1Char('-'), QLatin1Char('_')).toLower() + QLatin1Char('_') + ch},
        {QStringLiteral("device_class"), QStringLiteral("temperature")},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("unit_of_measurement"), QStringLiteral("°C")},
        {QStringLiteral("state_topic"), StateTopic(mqtt, module.name)},
        // A null renders as "None", which a sensor takes as unknown.
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(ch)},
        {QStringLiteral("availability"),
         QJsonArray{QJsonObject{{QStringLiteral("topic"), LoggerAvailabilityTopic(mqtt)}},
                    QJsonObject{{QStringLiteral("topic"), ModuleAvailabilityTopic(mqtt, module.name)}}}},
        {QStringLiteral("availability_mode"), QStringLiteral("all")},
        {QStringLiteral("qos"), 1},
        {QStringLiteral("device"), device},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

} // namespace logger

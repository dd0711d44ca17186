#include "logger/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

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

// The device's identity: the prefix (one per line) and the module's key
// (one per module, ASCII whatever the name), as Home Assistant wants node
// ids: [A-Za-z0-9_-] only.
QString NodeId(const MqttConfig &mqtt, const QString &module)
{
    QString prefix = mqtt.prefix;
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_-]"));
    prefix.replace(other, QStringLiteral("_"));
    return QStringLiteral("tq7140k_") + prefix + QLatin1Char('_') + ModuleKey(module);
}

QString DiscoveryTopic(const MqttConfig &mqtt, const QString &module, int channel)
{
    return QStringLiteral("%1/sensor/%2/ch%3/config").arg(mqtt.discoveryPrefix, NodeId(mqtt, module)).arg(channel);
}

QByteArray StateJson(const QDateTime &time, int station, const message::temperature_read::Celsius &celsius)
{
    // With its offset, so a broker's readers anywhere know the instant.
    const QDateTime local = time.toOffsetFromUtc(time.offsetFromUtc());
    QByteArray json = "{\"time\":\"" + local.toString(Qt::ISODate).toLatin1() + "\",\"station\":"
        + QByteArray::number(station);
    for (std::size_t i = 0; i < celsius.size(); ++i) {
        json += ",\"ch" + QByteArray::number(int(i) + 1) + "\":";
        json += celsius[i] ? QByteArray::number(*celsius[i], 'f', 1) : QByteArrayLiteral("null");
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
        {QStringLiteral("object_id"), node + QLatin1Char('_') + ch},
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

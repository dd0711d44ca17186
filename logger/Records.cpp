/*
 * Turns a module's readings and configuration into text: log line entries, MQTT topics, the state
 * JSON and the discovery JSON for Home Assistant. The functions are free-standing and keep nothing
 * between calls except the cache a caller may pass to ReplyText. The topic and id helpers are the
 * shared ground: DiscoveryJson names the topics that StateTopic and the two availability functions
 * build, and its template reads the "chN" keys that StateJson writes, so either side can only
 * change together with the other. Ids and device entries all go through NodeId, which ties a
 * module's entities to one device.
 */
#include "logger/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "acquisition/Temperatures.h"

namespace logger {

// Serials decide what is new: with the previous line written at serial 7, a reading 7 gives an
// empty text and a reading 8 gives its summary.
QString LineText(const LastReading &last, quint64 serialAtPreviousLine, const bus::PortId &portNow)
{
    if (last.serial == 0 || !last.valid || last.serial <= serialAtPreviousLine)
        return {};
    // Session 0 is refused before the comparison, so a reading whose own port also has session 0
    // cannot match.
    if (portNow.session == 0 || !(last.port == portNow))
        return {};
    return last.outputLine;
}

// Register k sits in bytes 3+2k and 4+2k of the reply, high byte first, and belongs to channel
// k+1. A reply too short for a register ends the loop, so the entries before it are still
// returned. The cache is keyed by the register word alone, so one cache must serve one locale
// only.
QString ReplyText(const QByteArray &reply, std::uint8_t channels, const QLocale &locale, QHash<std::uint16_t, QString> *cache)
{
    constexpr qsizetype kCacheLimit = 4096;
    // Checked once per call, not per insertion, so the cache can exceed the limit by one reply's
    // new values before the next call empties it.
    if (cache && cache->size() > kCacheLimit)
        cache->clear();
    QString text;
    text.reserve(8 * 12);
    for (int k = 0; k < kChannels && 4 + 2 * k < reply.size(); ++k) {
        // The casts to unsigned come first because char may be signed: a low byte of 0xFA would
        // otherwise extend its sign and overwrite the high byte.
        const auto word = static_cast<std::uint16_t>(std::uint8_t(reply[3 + 2 * k]) << 8 | std::uint8_t(reply[4 + 2 * k]));
        // No sensor, no entry, as in the window's summary.
        if (!((channels >> k) & 1) || word == acquisition::kNoTemperature)
            continue;
        text += QLatin1Char(char('1' + k));
        text += QLatin1String("#:");
        if (!cache) {
            text += acquisition::TemperatureText(word, locale);
        } else {
            auto it = cache->constFind(word);
            if (it == cache->constEnd())
                it = cache->insert(word, acquisition::TemperatureText(word, locale));
            text += *it;
        }
        text += QLatin1Char(' ');
    }
    return text;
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

namespace {
// `value` (not negative) in decimal at `out`, at least `width` digits (zeros in front); the end.
char *PutNumber(char *out, long long value, int width = 1)
{
    // 24 characters hold any 64-bit number with its sign, so the conversion cannot run out of
    // room. Value 5 at width 2 comes out as "05".
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    Q_UNUSED(error);
    for (auto n = end - digits; n < width; ++n)
        *out++ = '0';
    for (const char *d = digits; d < end; ++d)
        *out++ = *d;
    return out;
}

// Copies without the terminating zero; the caller must have room at `out` and continue from the
// returned end.
char *PutText(char *out, const char *text)
{
    while (*text)
        *out++ = *text++;
    return out;
}
} // namespace

QByteArray StateJson(const QDateTime &time, int station, const message::temperature_read::Celsius &celsius,
                     std::uint8_t channels, const QByteArray &names)
{
    // Written out by hand into one buffer: one message per reading makes it
    // the logger's busiest text (QDateTime::toString and QByteArray::number
    // cost ten times as much). The time with its offset, so a broker's
    // readers anywhere know the instant, to the millisecond.
    const QDate d = time.date();
    const QTime t = time.time();
    const int offset = time.offsetFromUtc();
    // The clamps below bound what goes in here: with eight channels at their longest ("-9999.9")
    // the text takes about 165 bytes. The names have no such bound and are therefore appended to
    // the QByteArray, not written here.
    char buffer[320];
    char *p = buffer;
    p = PutText(p, "{\"time\":\"");
    p = PutNumber(p, std::clamp(d.year(), 0, 9999), 4);
    *p++ = '-';
    p = PutNumber(p, d.month(), 2);
    *p++ = '-';
    p = PutNumber(p, d.day(), 2);
    *p++ = 'T';
    p = PutNumber(p, t.hour(), 2);
    *p++ = ':';
    p = PutNumber(p, t.minute(), 2);
    *p++ = ':';
    p = PutNumber(p, t.second(), 2);
    *p++ = '.';
    p = PutNumber(p, t.msec(), 3);
    if (offset == 0) {
        *p++ = 'Z';
    } else {
        *p++ = offset < 0 ? '-' : '+';
        // The sign is already written, so the parts come from the absolute value: -12600 s gives 3
        // and 1800 / 60 = 30, thus "-03:30".
        p = PutNumber(p, std::abs(offset) / 3600, 2);
        *p++ = ':';
        p = PutNumber(p, std::abs(offset) % 3600 / 60, 2);
    }
    p = PutText(p, "\",\"station\":");
    p = PutNumber(p, std::clamp(station, 0, 999));
    for (std::size_t i = 0; i < celsius.size(); ++i) {
        // A channel not chosen has no key at all, while a chosen one without a value is present as
        // null.
        if (!((channels >> i) & 1))
            continue;
        p = PutText(p, ",\"ch");
        p = PutNumber(p, static_cast<long long>(i) + 1);
        p = PutText(p, "\":");
        if (!celsius[i]) {
            p = PutText(p, "null");
            continue;
        }
        // Tenths of a degree, as the module sends them (16 bits): exact in whole tenths.
        const long long tenths = std::clamp(std::llround(*celsius[i] * 10.0), -99999LL, 99999LL);
        // The sign is written apart because whole degrees between -1 and 0 would lose it: -0.5 is
        // -5 tenths, and -5 / 10 is 0. Rounding comes before this test, so -0.04 becomes "0.0"
        // without a minus.
        if (tenths < 0)
            *p++ = '-';
        p = PutNumber(p, std::llabs(tenths) / 10);
        *p++ = '.';
        p = PutNumber(p, std::llabs(tenths) % 10);
    }
    QByteArray json;
    json.reserve(p - buffer + names.size() + 1);
    json.append(buffer, p - buffer);
    json += names;
    json += '}';
    return json;
}

// The result is a fragment that starts with a comma, to follow StateJson's last member directly.
// QJsonDocument escapes quotes and backslashes in the names. With no names it must stay empty, or
// the state would carry a needless object.
QByteArray ChannelNamesJson(const ModuleConfig &module)
{
    QJsonObject names;
    for (int ch = 1; ch <= kChannels; ++ch)
        if (module.chosen(ch) && !module.channelNames[static_cast<std::size_t>(ch - 1)].isEmpty())
            names.insert(QStringLiteral("ch%1").arg(ch), module.channelNames[static_cast<std::size_t>(ch - 1)]);
    if (names.isEmpty())
        return {};
    return ",\"names\":" + QJsonDocument(names).toJson(QJsonDocument::Compact);
}

QString ChosenChannelsText(const QString &outputLine, std::uint8_t channels)
{
    QString out;
    for (const QString &entry : outputLine.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Only the first character is read as the channel number. digitValue() gives -1 for a
        // non-digit, and the range test ahead of the shift drops such an entry. With channels
        // 0b101, "1#:25.0 2#:26.1 3#:24.8 " becomes "1#:25.0 3#:24.8 ", the trailing space kept as
        // ReplyText writes it.
        const int ch = entry.isEmpty() ? 0 : entry.front().digitValue();
        if (ch >= 1 && ch <= kChannels && ((channels >> (ch - 1)) & 1))
            out += entry + QLatin1Char(' ');
    }
    return out;
}

// Lists each chosen channel through channelName(), whereas ChannelNamesJson leaves out those
// without a name of their own.
QString ChannelComment(const ModuleConfig &module)
{
    QStringList names;
    for (int ch = 1; ch <= kChannels; ++ch)
        if (module.chosen(ch))
            names << QStringLiteral("%1#=%2").arg(ch).arg(module.channelName(ch));
    return QStringLiteral("# %1（站号 %2）记录通道 %3：%4")
        .arg(module.name)
        .arg(module.station)
        .arg(ChannelListText(module.channels), names.join(QLatin1Char(' ')));
}

QJsonObject DeviceJson(const MqttConfig &mqtt, const ModuleConfig &module, const QString &version)
{
    return {
        {QStringLiteral("identifiers"), QJsonArray{NodeId(mqtt, module.name)}},
        {QStringLiteral("name"), module.name},
        {QStringLiteral("model"), QStringLiteral("TQ7140K")},
        {QStringLiteral("sw_version"), version},
    };
}

QString DefaultEntityId(const MqttConfig &mqtt, const QString &module, const QString &domain, const QString &suffix)
{
    // Home Assistant's entity ids take lowercase letters, digits and underscores only, which is
    // narrower than a node id: "Plant-1" within the node becomes "plant_1".
    return domain + QLatin1Char('.') + NodeId(mqtt, module).replace(QLatin1Char('-'), QLatin1Char('_')).toLower()
           + QLatin1Char('_') + suffix;
}

QByteArray DiscoveryJson(const MqttConfig &mqtt, const ModuleConfig &module, int channel, const QString &version)
{
    const QString node = NodeId(mqtt, module.name);
    const QString ch = QStringLiteral("ch%1").arg(channel);
    const QJsonObject device = DeviceJson(mqtt, module, version);
    QJsonObject config{
        // The channel's own name when it has one; the id stays the channel's number, so a rename keeps the entity.
        {QStringLiteral("name"), module.channelName(channel)},
        {QStringLiteral("unique_id"), node + QLatin1Char('_') + ch},
        // The entity id Home Assistant gives it first (its domain and a name; object_id is deprecated).
        {QStringLiteral("default_entity_id"), DefaultEntityId(mqtt, module.name, QStringLiteral("sensor"), ch)},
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

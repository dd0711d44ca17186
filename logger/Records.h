#pragma once

#include <QJsonObject>
// What the logger writes and publishes for a module, as plain functions:
// the temperature text a log line may carry, and the MQTT topics and JSON
// payloads (state per reading, availability, Home Assistant discovery).

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>

#include "bus/Bus.h"
#include "logger/Config.h"
#include "messages/TemperatureRead.h"

namespace logger {

// The module's latest reading as the log sees it.
struct LastReading {
    quint64 serial = 0;  // 0: none yet
    bool valid = false;
    bus::PortId port;    // the port it was read on
    QString outputLine;  // valid only; made from `reply` when first needed
    QByteArray reply = {}; // the module's reply, valid only
};

// The entries "n#:value " of the chosen channels (bit N-1 for channel N) in
// an answered eight-register reply, in the window's summary form for `locale`.
// `cache` (may be null) keeps the text of each value met, as temperatures
// repeat from one line to the next; it is emptied when it grows large.
QString ReplyText(const QByteArray &reply, std::uint8_t channels, const QLocale &locale,
                  QHash<std::uint16_t, QString> *cache = nullptr);

// The temperature text of a line written now: the latest reading's summary
// when it was answered, is newer than the reading the previous line was
// written after (`serialAtPreviousLine`), and came over the port as it is
// open now; otherwise empty, so no value is logged twice or after the port
// was lost, closed or reopened.
QString LineText(const LastReading &last, quint64 serialAtPreviousLine, const bus::PortId &portNow);

// <prefix>/<module>/state, <prefix>/<module>/availability, <prefix>/availability
// (the logger's own). The module's name as it is written: MQTT topics are
// UTF-8, and names are unique within a configuration.
QString StateTopic(const MqttConfig &mqtt, const QString &module);
QString ModuleAvailabilityTopic(const MqttConfig &mqtt, const QString &module);
QString LoggerAvailabilityTopic(const MqttConfig &mqtt);
// <discovery prefix>/sensor/<node>/ch<k>/config, the node
// tq7140k_<prefix>_<ModuleKey(module)>: ASCII, one per module.
QString DiscoveryTopic(const MqttConfig &mqtt, const QString &module, int channel);
// The module's Home Assistant node id, tq7140k_<prefix>_<ModuleKey(module)>
// (the alarm's binary sensors join the same device).
QString NodeId(const MqttConfig &mqtt, const QString &module);

// {"time":"2026-12-16T10:00:03.125+08:00","station":2,"ch1":25.0,...,"ch8":null}:
// degrees Celsius with one decimal, null where the channel had no value or
// the module did not answer (`celsius` all empty).
// Only the channels in `channels` (bit N-1 for channel N); `names` (from
// ChannelNamesJson) goes in as it is, before the closing brace.
QByteArray StateJson(const QDateTime &time, int station, const message::temperature_read::Celsius &celsius,
                     std::uint8_t channels = 0xFF, const QByteArray &names = {});
// ,"names":{"ch3":"炉膛上部"} for the module's chosen channels with a name of their own; empty without.
QByteArray ChannelNamesJson(const ModuleConfig &module);
// A log line's entries ("1#:25.0 2#:26.1 ") of the chosen channels only, by their numbers.
QString ChosenChannelsText(const QString &outputLine, std::uint8_t channels);
// The comment a module's log carries ahead of its lines when channels are
// named or chosen: "# oven（站号 2）记录通道 1-6：1#=通道1 3#=炉膛上部 …".
QString ChannelComment(const ModuleConfig &module);
// The discovery message of one channel: a temperature sensor in °C reading
// its value from the state topic, available while the logger and the module
// are, one device per module.
QByteArray DiscoveryJson(const MqttConfig &mqtt, const ModuleConfig &module, int channel, const QString &version);
// The device every entity of one module belongs to in Home Assistant.
QJsonObject DeviceJson(const MqttConfig &mqtt, const ModuleConfig &module, const QString &version);
// The entity id Home Assistant gives an entity first: "<domain>.<node>_<suffix>".
QString DefaultEntityId(const MqttConfig &mqtt, const QString &module, const QString &domain, const QString &suffix);

} // namespace logger

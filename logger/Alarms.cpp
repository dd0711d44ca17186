/*
 * Judges temperature readings against each channel's limits and reports what changed in the
 * journal, in a CSV file in the data folder and in one MQTT message per module. AlarmWatch holds
 * the channel states between readings; judge() advances them through alarms::Step, and the free
 * functions build the topics, JSON and CSV text. setModules() belongs before setMqtt(), which
 * announces sensors only for the modules held at that moment. The index given to judge() and
 * channel() is the position in the list last passed to setModules().
 */
#include "logger/Alarms.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/SaveFile.h"
#include "logger/Journal.h"
#include "logger/MqttPublisher.h"
#include "logger/Records.h"

namespace logger {

namespace {
// Qt's ISO format leaves the offset out for a local time; converting to a fixed offset first makes
// it appear, as in 08:00:00+08:00.
QString Iso(const QDateTime &time) { return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate); }
// One decimal; a missing value becomes empty text, which leaves its CSV field blank.
QString Deg(std::optional<double> v) { return v ? QString::number(*v, 'f', 1) : QString(); }
} // namespace

QString AlarmTopic(const MqttConfig &mqtt, const QString &module)
{
    return mqtt.prefix + QLatin1Char('/') + module + QStringLiteral("/alarm");
}

bool AlarmSensorWanted(const ModuleConfig &module, int channel)
{
    return module.chosen(channel) && module.alarm.limits(channel).any();
}

QString AlarmDiscoveryTopic(const MqttConfig &mqtt, const QString &module, int channel)
{
    return QStringLiteral("%1/binary_sensor/%2/ch%3_alarm/config").arg(mqtt.discoveryPrefix, NodeId(mqtt, module)).arg(channel);
}

QByteArray AlarmDiscoveryJson(const MqttConfig &mqtt, const ModuleConfig &module, int channel, const QString &version)
{
    const QString node = NodeId(mqtt, module.name);
    const QString ch = QStringLiteral("ch%1").arg(channel);
    const QJsonObject device = DeviceJson(mqtt, module, version);
    // All channels of a module share one state topic, and the templates pick the channel's own
    // object from it: channel 3 reads value_json.ch3. The alarm flag is tested before the state,
    // so a channel that is in alarm and also has no data shows ON, not None.
    QJsonObject config{
        {QStringLiteral("name"), module.channelName(channel) + QStringLiteral("报警")},
        {QStringLiteral("unique_id"), node + QLatin1Char('_') + ch + QStringLiteral("_alarm")},
        {QStringLiteral("default_entity_id"), DefaultEntityId(mqtt, module.name, QStringLiteral("binary_sensor"), ch + QStringLiteral("_alarm"))},
        {QStringLiteral("device_class"), QStringLiteral("problem")},
        {QStringLiteral("state_topic"), AlarmTopic(mqtt, module.name)},
        // "None" leaves the sensor unknown: no value is not "no problem".
        {QStringLiteral("value_template"),
         QStringLiteral("{% if value_json.%1.alarm %}ON{% elif value_json.%1.state == 'no_data' %}None{% else %}OFF{% endif %}")
             .arg(ch)},
        {QStringLiteral("json_attributes_topic"), AlarmTopic(mqtt, module.name)},
        {QStringLiteral("json_attributes_template"), QStringLiteral("{{ value_json.%1 | tojson }}").arg(ch)},
        // Only the logger's availability: an alarm stays visible while the module is silent.
        {QStringLiteral("availability_topic"), LoggerAvailabilityTopic(mqtt)},
        {QStringLiteral("qos"), 1},
        {QStringLiteral("device"), device},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray AlarmJson(const QDateTime &time, int station, const std::array<alarms::Channel, alarms::kChannels> &channels)
{
    QJsonObject o{{QStringLiteral("time"), Iso(time)}, {QStringLiteral("station"), station}};
    // Every channel is written, with limits or without. The names ch1, ch2 and so on must match
    // those the templates in AlarmDiscoveryJson look up.
    for (int i = 0; i < alarms::kChannels; ++i) {
        const alarms::Channel &c = channels[static_cast<std::size_t>(i)];
        o.insert(QStringLiteral("ch%1").arg(i + 1),
                 QJsonObject{{QStringLiteral("state"), alarms::StateKey(c.state)}, {QStringLiteral("alarm"), alarms::InAlarm(c)}});
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray AlarmCsvHeader()
{
    return QStringLiteral("时间,模块,站号,通道,限值,数值,事件,状态\r\n").toUtf8();
}

QByteArray AlarmCsvRecord(const QDateTime &time, const QString &module, int station, int channel, const alarms::Change &c)
{
    // The fields follow the column order of AlarmCsvHeader; change both together.
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8\r\n")
        .arg(Iso(time), module)
        .arg(station)
        .arg(channel)
        .arg(Deg(c.limit), Deg(c.value), alarms::EventText(c.event), alarms::StateText(c.to))
        .toUtf8();
}

AlarmWatch::AlarmWatch(const QString &dataDir, std::function<qint64()> clockMs)
    : m_dataDir(dataDir), m_clock(std::move(clockMs))
{
    m_elapsed.start();
    // Without a clock from the caller, delays run on time elapsed since construction, so setting
    // the system clock does not stretch or cut them.
    if (!m_clock)
        m_clock = [this] { return m_elapsed.elapsed(); };
}

void AlarmWatch::setModules(const QList<ModuleConfig> &modules)
{
    std::vector<Module> old;
    old.swap(m_modules);
    for (const ModuleConfig &mc : modules) {
        Module m;
        // State is carried over by module name, so an alarm already raised survives new settings
        // even if the module moved in the list. A renamed module starts afresh.
        for (const Module &before : old)
            if (before.config.name == mc.name) {
                m.channels = before.channels;
                m.lastTime = before.lastTime;
            }
        m.config = mc;
        m_modules.push_back(std::move(m));
    }
}

void AlarmWatch::setMqtt(MqttPublisher *mqtt, const MqttConfig &config, const QString &version)
{
    m_mqtt = mqtt;
    m_mqttConfig = config;
    // A null publisher turns publishing off; judging, journal and CSV go on.
    if (!m_mqtt)
        return;
    for (const Module &m : m_modules) {
        if (config.discovery)
            for (int ch = 1; ch <= alarms::kChannels; ++ch) {
                // A channel without limits has no alarm to show: its sensor is taken away.
                const bool wanted = AlarmSensorWanted(m.config, ch);
                // The loop covers unwanted channels too, because a broker drops a retained message
                // only when an empty one arrives on the same topic.
                m_mqtt->setRetained(AlarmDiscoveryTopic(config, m.config.name, ch),
                                    wanted ? AlarmDiscoveryJson(config, m.config, ch, version) : QByteArray());
            }
        // A module not judged yet has no state to tell. One that kept its state through
        // setModules() is published at once, without waiting for its next change.
        if (m.lastTime.isValid())
            publish(m);
    }
}

const alarms::Channel &AlarmWatch::channel(int index, int channel) const
{
    // `index` counts from 0 and `channel` from 1; neither is checked here, so the caller must keep
    // both in range.
    return m_modules[static_cast<std::size_t>(index)].channels[static_cast<std::size_t>(channel - 1)];
}

void AlarmWatch::publish(const Module &m)
{
    if (m_mqtt)
        m_mqtt->setRetained(AlarmTopic(m_mqttConfig, m.config.name), AlarmJson(m.lastTime, m.config.station, m.channels));
}

void AlarmWatch::judge(int index, const QDateTime &time, const message::temperature_read::Celsius &celsius)
{
    if (index < 0 || index >= int(m_modules.size()))
        return;
    Module &m = m_modules[static_cast<std::size_t>(index)];
    // Read once, so the delays of all channels in this reading are measured to the same moment.
    const qint64 now = m_clock();
    bool changed = false;
    QStringList silent, back;
    QByteArray records;
    // "3", or "3（炉膛上部）" for a channel with a name of its own.
    const auto channelWords = [&m](int ch) {
        const QString &own = m.config.channelNames[static_cast<std::size_t>(ch - 1)];
        return own.isEmpty() ? QString::number(ch) : QStringLiteral("%1（%2）").arg(ch).arg(own);
    };
    for (int ch = 1; ch <= alarms::kChannels; ++ch) {
        const auto i = static_cast<std::size_t>(ch - 1);
        // A channel not chosen is not watched.
        const alarms::Limits limits = m.config.chosen(ch) ? m.config.alarm.limits(ch) : alarms::Limits{};
        // Step moves the stored channel state on and returns a value only when there is a change
        // to report, so a steady reading costs no record and no message.
        const auto change = alarms::Step(m.channels[i], limits, celsius[i], now);
        if (!change)
            continue;
        // Set ahead of the filter below: a first judgement that finds a channel normal still
        // refreshes the MQTT message, though it gets no journal line and no record.
        changed = true;
        // Told and written for channels with limits; a first judgement only when it raises.
        if (!limits.any() || (change->initial && change->event != alarms::Event::Raised))
            continue;
        // Gathered here and appended in one go after the loop, so several channels changing in one
        // reading cost one file write.
        records += AlarmCsvRecord(time, m.config.name, m.config.station, ch, *change);
        switch (change->event) {
        case alarms::Event::Raised:
            Say(kWarning, QStringLiteral("模块 %1 通道 %2 报警：%3 °C %4 %5 °C")
                              .arg(m.config.name, channelWords(ch))
                              .arg(Deg(change->value),
                                   change->to == alarms::State::High ? QStringLiteral("高于上限") : QStringLiteral("低于下限"),
                                   Deg(change->limit)));
            break;
        case alarms::Event::Cleared:
            Say(kNotice, QStringLiteral("模块 %1 通道 %2 报警解除：%3 °C，限值 %4 °C，回差 %5 °C")
                             .arg(m.config.name, channelWords(ch))
                             .arg(Deg(change->value), Deg(change->limit), QString::number(limits.hysteresis)));
            break;
        // Only the channel number is collected, for the joint line after the loop; the CSV still
        // has a record for each channel.
        case alarms::Event::NoData:
            silent << QString::number(ch);
            break;
        case alarms::Event::DataBack:
            back << QString::number(ch);
            break;
        }
    }
    // A silent module is one line, not one a channel.
    if (!silent.isEmpty())
        Say(kNotice, QStringLiteral("模块 %1 通道 %2 无数据，报警状态未知（已在报警的保持报警）")
                         .arg(m.config.name, silent.join(QStringLiteral("、"))));
    if (!back.isEmpty())
        Say(kNotice, QStringLiteral("模块 %1 通道 %2 又有数据").arg(m.config.name, back.join(QStringLiteral("、"))));
    if (!records.isEmpty()) {
        const QString path = QDir(m_dataDir).filePath(kAlarmFile);
        // The UTF-8 byte order mark lets spreadsheet programs read the Chinese header correctly.
        const QByteArray bom("\xEF\xBB\xBF");
        if (const auto failure = savefile::AppendWhole(path, records, bom + AlarmCsvHeader())) {
            // The same error on reading after reading is told once. A different error is told
            // again, and so is the same one after a write has succeeded in between.
            if (m_failingTold != failure->errorString) {
                m_failingTold = failure->errorString;
                Say(kErr, QStringLiteral("报警记录无法写入 %1：%2").arg(path, failure->errorString));
            }
        } else {
            // Counts successful appends, not records: three channels changing in one reading add
            // 1.
            ++m_written;
            m_failingTold.clear();
        }
    }
    // Updated even when nothing changed, so a later setMqtt() sends the time of the latest
    // judgement. It must come before publish(), which puts this time into the message.
    m.lastTime = time;
    if (changed)
        publish(m);
}

} // namespace logger

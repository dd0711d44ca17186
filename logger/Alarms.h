#pragma once
// The logger's limit alarms: each module's channels judged at every reading
// (alarm/Alarm.h), and every change told to the journal (a warning when
// raised, a notice otherwise), written to alarms.csv in the data folder and
// published to MQTT as <prefix>/<module>/alarm (retained JSON), with a Home
// Assistant binary sensor (device class "problem") per channel that has a
// limit. A module's states outlive a reload that keeps its name.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "alarm/Alarm.h"
#include "logger/Config.h"
#include "messages/TemperatureRead.h"

namespace logger {

class MqttPublisher;

inline const QString kAlarmFile = QStringLiteral("alarms.csv");

QString AlarmTopic(const MqttConfig &mqtt, const QString &module);
// Whether channel `channel` of `module` is judged and has a binary sensor: chosen, with a limit.
bool AlarmSensorWanted(const ModuleConfig &module, int channel);
// <discovery prefix>/binary_sensor/<node>/ch<k>_alarm/config
QString AlarmDiscoveryTopic(const MqttConfig &mqtt, const QString &module, int channel);
// A binary sensor "通道k报警" (or "<channel's name>报警") of class problem on the module's device: on
// while an alarm is in force, off when normal, unknown without a value.
QByteArray AlarmDiscoveryJson(const MqttConfig &mqtt, const ModuleConfig &module, int channel, const QString &version);
// {"time":"…","station":2,"ch1":{"state":"high","alarm":true},…}: every channel's state.
QByteArray AlarmJson(const QDateTime &time, int station, const std::array<alarms::Channel, alarms::kChannels> &channels);

// The file's first line (after the byte order mark) and one record:
// time,module,station,channel,limit,value,event,state, CR LF.
QByteArray AlarmCsvHeader();
QByteArray AlarmCsvRecord(const QDateTime &time, const QString &module, int station, int channel,
                          const alarms::Change &change);

class AlarmWatch {
public:
    // `clockMs`: a monotonic clock in ms (the on-delay's); default a QElapsedTimer.
    explicit AlarmWatch(const QString &dataDir, std::function<qint64()> clockMs = {});

    // Takes the modules at start and on a reload: a module kept by name keeps its states.
    void setModules(const QList<ModuleConfig> &modules);
    // Where changes are published (null: nowhere); publishes the discovery
    // (when enabled) and every module's state known so far.
    void setMqtt(MqttPublisher *mqtt, const MqttConfig &config, const QString &version);

    // Judges module `index`'s reading: `celsius` all empty when it did not answer.
    void judge(int index, const QDateTime &time, const message::temperature_read::Celsius &celsius);

    int moduleCount() const { return int(m_modules.size()); }
    const alarms::Channel &channel(int index, int channel) const;
    quint64 changesWritten() const { return m_written; }

private:
    struct Module {
        ModuleConfig config;
        std::array<alarms::Channel, alarms::kChannels> channels{};
        QDateTime lastTime;
    };
    void publish(const Module &m);

    QString m_dataDir;
    std::function<qint64()> m_clock;
    QElapsedTimer m_elapsed;
    std::vector<Module> m_modules;
    MqttPublisher *m_mqtt = nullptr;
    MqttConfig m_mqttConfig;
    QString m_failingTold;
    quint64 m_written = 0;
};

} // namespace logger

#pragma once
// The unattended logger: one serial line with its bus master, the poller
// over the configured modules, one log per module in the window's format,
// and publishing to MQTT. No window; everything runs from the event loop.

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "logger/Alarms.h"
#include "logger/Config.h"
#include "logger/Poller.h"
#include "logger/Records.h"

class SerialLink;
class PortMap;
namespace bus {
class BusMaster;
}

namespace logger {

class MqttPublisher;
class Metrics;

// The COM number that `devicePath` stands for in `ports` (a numbered adapter
// by its device or stable name, a built-in port, a ports/ entry); 0 when none.
int PortNumberOf(const PortMap &ports, const QString &devicePath);

// Reads the password file: its first line. Empty text and no problem when
// no file is configured.
struct Password {
    QString text;
    QString problem;
};
Password ReadPassword(const QString &path);

class Logger : public QObject {
    Q_OBJECT
public:
    // How long start-up waits for the port before it reports ready anyway
    // (the lines then log the gap until the adapter is plugged in).
    static constexpr int kReadyWithoutPortMs = 10000;
    static constexpr int kOpenRetryMs = 2000;
    // A module failing this long (or three poll periods, the longer) counts as offline, unless configured.
    static constexpr int kOfflineAfterMs = 30000;
    // Free space below which a failed write is said to be a full disk.
    static constexpr qint64 kFullDiskBytes = 64 * 1024;

    Logger(const QString &dataDir, QObject *parent = nullptr);
    ~Logger() override;

    // Takes a configuration: at start and again on a reload. The port stays
    // open when the line's settings did not change, and so does the broker's
    // connection. A module removed is cleared from the broker (its
    // availability "offline", then its retained messages emptied). When the
    // [mqtt] settings change, the old connection hands the readings it has
    // not delivered to the new one when broker and prefix stay the same, and
    // otherwise counts and tells them as dropped; it then marks its topics
    // offline and clears those the new settings do not publish on that broker.
    void apply(const Config &config, const QString &password);
    // Ends polling and logging, marks everything offline on the broker and
    // runs `done` (within about `timeoutMs`).
    void stop(int timeoutMs, std::function<void()> done);

    const Config &config() const { return m_config; }
    QString dataDir() const { return m_dataDir; }
    SerialLink *link() const { return m_link.get(); }
    Poller *poller() const { return m_poller.get(); }
    MqttPublisher *mqtt() const { return m_mqtt.get(); }
    const AlarmWatch *alarms() const { return m_alarms.get(); }
    Metrics *metrics() const { return m_metrics.get(); }
    bus::BusMaster *master() const { return m_master.get(); }
    quint64 linesWritten() const { return m_lines; }
    // The port as it is open now ("COM3 (/dev/ttyUSB0)") or why it is not.
    QString portText() const;

signals:
    // Once: the configuration is taken and the port open (or waited for long enough).
    void ready();

private:
    // How a module has been answering. A failed read starts a stretch of
    // failures; the module counts as offline (journal and availability) once
    // the stretch lasts the configured time, and as back at its next answer.
    // A stretch that ends sooner is a passing failure, told in a summary at
    // most once a minute.
    enum class Health { Unknown, Answering, Failing, Offline };
    struct Stretch {
        int silent = 0;   // reads without reply
        int damaged = 0;  // damaged replies and exception replies
        int portClosed = 0;
        int total() const { return silent + damaged + portClosed; }
    };
    struct Module {
        ModuleConfig config;
        LastReading last;
        quint64 serialAtPreviousLine = 0;
        QTimer logTimer;
        QString failingPath; // the log path whose failure was told
        QString madeFolder;  // the log's folder, made
        QDate pathDate;      // the day of `path`
        QString path;
        QString stateTopic;
        QString availabilityTopic;
        Health health = Health::Unknown;
        QElapsedTimer failingSince;
        Stretch stretch;
        bool lastDamaged = false; // the kind of the latest failure told
        Stretch passing;          // passing failures not yet told
        int passingStretches = 0;
    };

    void openPort();
    void onReading(const Reading &reading);
    void updateHealth(Module &m, const Reading &reading);
    void tellPassingFailures();
    void writeLine(Module &module);
    void announceReady();
    void replaceMqtt(const Config &previous, const Config &config, const QString &password);
    void startMqtt();
    void publishRetained();
    int offlineAfterMs(const Module &m) const;

    QString m_dataDir;
    Config m_config;
    bool m_applied = false;
    QLocale m_locale;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<bus::BusMaster> m_master;
    std::unique_ptr<Poller> m_poller;
    std::unique_ptr<MqttPublisher> m_mqtt;
    bool m_mqttStarted = false;
    // Publishers of an earlier [mqtt] setting, saying goodbye to their broker.
    QList<MqttPublisher *> m_retiring;
    std::function<void()> m_retiredDone;
    std::unique_ptr<AlarmWatch> m_alarms;
    std::unique_ptr<Metrics> m_metrics;
    QString m_password;
    QTimer m_passingSummary;
    std::vector<std::unique_ptr<Module>> m_modules;
    QTimer m_openRetry;
    QTimer m_readyAnyway;
    QString m_openProblemTold;
    bool m_ready = false;
    bool m_overloadTold = false;
    bool m_stopping = false;
    quint64 m_lines = 0;
};

} // namespace logger

namespace logger {
// What the logger would poll, log and publish with `config`, line by line,
// for --check.
QStringList Describe(const Config &config, const QString &dataDir);
} // namespace logger

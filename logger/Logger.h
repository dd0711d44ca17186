#pragma once
// The unattended logger: one or several lines, each a SerialLink with its
// own bus master and poller over the modules on it, polled side by side;
// one log per module in the window's format, and publishing to MQTT over
// one connection. No window; everything runs from the event loop.

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/SaveFile.h"
#include "logger/Alarms.h"
#include "logger/Config.h"
#include "logger/Poller.h"
#include "logger/Records.h"

class SerialLink;
class PortMap;
class GatewayListener;
class GatewayTransport;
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

// Loads the network transports' module unless it is loaded (or a program
// registered them itself); empty when they are there, else why not.
QString NetworkModuleProblem();

// Opens `link` on the port `bus` names (a COM number, a device path the
// ports map may know by a number, or a network endpoint): the one place
// where a port= text becomes an open line. Empty when open, else why not.
QString OpenLine(SerialLink &link, const BusConfig &bus, const QString &dataDir);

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
    // The lines in the order configured; the first before any configuration.
    int lineCount() const { return int(m_buses.size()); }
    SerialLink *link(int line = 0) const { return m_buses[std::size_t(line)]->link.get(); }
    Poller *poller(int line = 0) const { return m_buses[std::size_t(line)]->poller.get(); }
    bus::BusMaster *master(int line = 0) const { return m_buses[std::size_t(line)]->master.get(); }
    QString lineName(int line) const { return m_buses[std::size_t(line)]->config.name; }
    MqttPublisher *mqtt() const { return m_mqtt.get(); }
    const AlarmWatch *alarms() const { return m_alarms.get(); }
    Metrics *metrics() const { return m_metrics.get(); }
    quint64 linesWritten() const { return m_lines; }
    // The port as it is open now ("COM3 (/dev/ttyUSB0)") or why it is not;
    // with several lines each with its name ("hall1: COM3 (…)，hall2: …").
    QString portText() const;
    // Where gateways connect; nullptr without [gateways] listen= (or when it could not listen).
    GatewayListener *gatewayListener() const { return m_gatewayListener.get(); }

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
    // One line: its port, bus master and poller, and the modules on it.
    struct Line {
        BusConfig config;
        std::unique_ptr<SerialLink> link;
        std::unique_ptr<bus::BusMaster> master;
        std::unique_ptr<Poller> poller;
        QTimer openRetry;
        QString openProblemTold;
        QString networkProblemTold; // the reason a network line cannot connect, told once
        bool overloadTold = false;
        std::vector<int> modules; // the poller's targets as indices into m_modules
        // The gateway's connection of a line with gateway= (the link owns it).
        QPointer<GatewayTransport> gateway;
        bool gatewaySeen = false; // it has connected before
        bool network() const;
        // "串口 COM3", "网络端口 rtu-tcp://…", "网关 GW-01", or with several
        // lines "线路 hall1 的串口 COM3".
        QString portWords(const QString &port) const;
        // What the line is reached through, as configured: its port or its gateway.
        QString place() const;
        QString portText() const;
    };
    struct Module {
        ModuleConfig config;
        Line *line = nullptr;
        QString headerWritten; // the channel comment last written, to `headerPath`
        QString headerPath;
        QByteArray channelNamesJson; // ,"names":{…} of the state JSON; empty without names
        LastReading last;
        quint64 serialAtPreviousLine = 0;
        qint64 logDue = 0; // when its next line is due, on m_logEpoch
        QString failingPath; // the log path whose failure was told
        QString madeFolder;  // the log's folder, made
        QDate pathDate;      // the day of `path`
        QString path;
        savefile::Appender log; // `path`, held open between lines
        QString stateTopic;
        QString availabilityTopic;
        Health health = Health::Unknown;
        QElapsedTimer failingSince;
        Stretch stretch;
        bool lastDamaged = false; // the kind of the latest failure told
        Stretch passing;          // passing failures not yet told
        int passingStretches = 0;
    };

    Line *makeLine(const BusConfig &config);
    void retireLine(std::unique_ptr<Line> line);
    void openPort(Line &line);
    void onReading(const Reading &reading);
    void updateHealth(Module &m, const Reading &reading);
    void tellPassingFailures();
    void writeLine(Module &module);
    void startLogClock();
    void writeDueLines();
    void announceReady();
    void applyGateways(const Config &previous);
    bool takeGateway(const QByteArray &registration, QObject *connection, const QString &peer, const QByteArray &rest);
    void onGatewayRefused(const QByteArray &registration, const QString &why, const QString &peer);
    void replaceMqtt(const Config &previous, const Config &config, const QString &password);
    void startMqtt();
    void publishRetained();
    int offlineAfterMs(const Module &m) const;
    QString who(const Module &m) const;

    QString m_dataDir;
    Config m_config;
    bool m_applied = false;
    QLocale m_locale;
    std::vector<std::unique_ptr<Line>> m_buses;
    std::unique_ptr<MqttPublisher> m_mqtt;
    bool m_mqttStarted = false;
    // Publishers of an earlier [mqtt] setting, saying goodbye to their broker.
    QList<MqttPublisher *> m_retiring;
    std::function<void()> m_retiredDone;
    std::unique_ptr<AlarmWatch> m_alarms;
    std::unique_ptr<Metrics> m_metrics;
    std::unique_ptr<GatewayListener> m_gatewayListener;
    bool m_gatewaysModuleMissingTold = false; // the listener could not be made without the network module
    // When each refused registration (or reason) was last told.
    QHash<QString, qint64> m_refusedTold;
    QElapsedTimer m_clock;
    QString m_password;
    QTimer m_passingSummary;
    std::vector<std::unique_ptr<Module>> m_modules;
    QTimer m_readyAnyway;
    // One timer for every module's log: the lines due at the same moment
    // (modules with the same period, or periods that meet) are written in
    // one wakeup, each module still on its own period.
    QTimer m_logClock;
    QElapsedTimer m_logEpoch;
    bool m_ready = false;
    bool m_stopping = false;
    quint64 m_lines = 0;
    // The data folder and log_dir resolved when the configuration was taken.
    QString m_resolvedDataDir;
    QString m_resolvedLogDir;
    // The time stamp of the second last written: the modules' lines of one second share it.
    qint64 m_stampSecond = -1;
    QString m_stamp;
    // Each temperature's text in the log, as met (ReplyText).
    QHash<std::uint16_t, QString> m_valueTexts;
};

} // namespace logger

namespace logger {
// What the logger would poll, log and publish with `config`, line by line,
// for --check.
QStringList Describe(const Config &config, const QString &dataDir);
} // namespace logger

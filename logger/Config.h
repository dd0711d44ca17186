#pragma once
// The logger's configuration: one INI file (logger.conf) with a [bus] group,
// one [module/<name>] group per module and an optional [mqtt] group. Read by
// a strict line reader, so that a faulty file is refused with the line and
// what is wrong with it, never half taken.

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace logger {

inline constexpr int kDefaultBaud = 19200;
inline constexpr int kDefaultPollMs = 1000;
inline constexpr int kDefaultLogMs = 3000;
inline constexpr int kDefaultReplyMs = 200;
inline constexpr int kDefaultMqttPort = 1883;
inline constexpr int kDefaultQueue = 10000;
inline constexpr int kDefaultKeepAliveS = 60;

struct ModuleConfig {
    QString name;            // used in file names and topics
    std::uint8_t station = 0;
    int pollMs = kDefaultPollMs;
    int logMs = kDefaultLogMs; // 0: no log file
    QString log;             // relative to the data folder (or absolute); default <name>.txt
    bool daily = false;      // <log's base>-yyyy-MM-dd<ext>, a new file at local midnight
    int line = 0;            // where the group starts in the file
};

struct MqttConfig {
    QString host;            // empty: no publishing
    int port = kDefaultMqttPort;
    QString prefix = QStringLiteral("tq7140k");
    bool discovery = true;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString caFile;          // TLS when set
    QString user;
    QString passwordFile;    // the password is only ever read from here
    QString clientId;        // default tq7140k-logger-<host name>
    int keepAliveS = kDefaultKeepAliveS;
    int queue = kDefaultQueue; // readings kept while the broker is away
    bool enabled() const { return !host.isEmpty(); }
    bool operator==(const MqttConfig &) const = default;
};

struct Config {
    QString port;            // "COM3" (the default: the first USB adapter's number) or a device path
    int portNumber = 0;      // n of "COMn"; 0 for a device path
    int baud = kDefaultBaud;
    int replyMs = kDefaultReplyMs; // a module that has not answered by then is given up
    int offlineAfterMs = 0;  // a module failing this long is offline; 0: 30 s or three poll periods, the longer
    QList<ModuleConfig> modules;
    MqttConfig mqtt;
};

struct Problem {
    int line = 0;            // 0: the file as a whole
    QString text;
};

struct ParseResult {
    Config config;
    QList<Problem> problems; // empty: the configuration is good
    bool ok() const { return problems.isEmpty(); }
};

// Reads the text of a logger.conf. Every key has a default but a module's
// station; unknown groups and keys, repeated keys, values out of range and
// two modules with one name, station or log file are all problems.
ParseResult ParseConfig(const QByteArray &text);

// "logger.conf 第 3 行：…" for each problem, for people.
QStringList ProblemTexts(const QString &fileName, const QList<Problem> &problems);

// The log file of `module` for a line written on `date`, absolute, under `dataDir`.
QString LogPath(const ModuleConfig &module, const QString &dataDir, const QDate &date);

// A name may go into file names and topics as it is: letters, digits, '_' and '-'.
bool IsModuleName(const QString &name);

} // namespace logger

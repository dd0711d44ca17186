#pragma once
// The logger's configuration: one INI file (logger.conf) with a [bus] group
// (one line) or [bus/<name>] groups (several lines, each module naming its
// own with bus=), one [module/<name>] group per module, an optional [mqtt] group and an
// optional [logger] group. Read by a strict line reader, so that a faulty
// file is refused with the line and what is wrong with it, never half taken;
// then checked against this machine (CheckPlaces): where the logs would go,
// the files it names, the device it names.

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <array>
#include <cstdint>

#include "logger/AlarmConfig.h"
#include "logger/MetricsConfig.h"

namespace logger {

inline constexpr int kDefaultBaud = 19200;
inline constexpr int kDefaultPollMs = 1000;
inline constexpr int kDefaultLogMs = 3000;
inline constexpr int kDefaultReplyMs = 200;
inline constexpr int kDefaultMqttPort = 1883;
inline constexpr int kDefaultQueue = 10000;
inline constexpr int kDefaultKeepAliveS = 60;

inline constexpr int kChannels = 8;

// One line: a serial port (or, later, a network endpoint) with its settings.
struct BusConfig {
    QString name;            // [bus/NAME]; empty for the lone [bus]
    QString port = QStringLiteral("COM3"); // "COM3" (the first USB adapter's number), a device path, or rtu-tcp:// / modbus-tcp://
    int portNumber = 3;      // n of "COMn"; 0 otherwise
    int baud = kDefaultBaud;
    int replyMs = kDefaultReplyMs;
    int offlineAfterMs = 0;
    int line = 0;            // where the group starts in the file
    // gateway=: the registration of the gateway that connects to the logger
    // for this line ([gateways] listen=), instead of port=; empty: port=.
    QByteArray gateway;
    bool operator==(const BusConfig &) const = default;
};

// [gateways]: where gateways that connect to the logger are heard.
// listen=PORT (on 127.0.0.1) or listen=ADDRESS:PORT (an IP address, never a
// name to look up: "0.0.0.0:9000", "[::1]:9000"); heartbeat= the packet
// they send between frames ("hex:…" for bytes), passed over besides the
// registration said again.
struct GatewaysConfig {
    QString listen;          // as written; empty: no gateway connects to us
    QString address;         // the IP address of it, without brackets
    int port = 0;
    QByteArray heartbeat;
    bool enabled() const { return port != 0; }
    bool operator==(const GatewaysConfig &) const = default;
};

// A port= value that names a network endpoint: "rtu-tcp://host:port" or
// "modbus-tcp://host:port".
bool IsNetworkEndpoint(const QString &port);

struct ModuleConfig {
    QString name;            // used in file names and topics
    std::uint8_t station = 0;
    QString bus;             // the [bus/NAME] it is on; empty: the lone [bus]
    // chN=: a channel's own name (empty: "通道N"); channels=: the channels
    // logged, published and discovered (bit N-1 for channel N; all by default).
    std::array<QString, kChannels> channelNames{};
    std::uint8_t channels = 0xFF;
    bool chosen(int channel) const { return channel >= 1 && channel <= kChannels && (channels >> (channel - 1)) & 1; }
    // The channel's name as people see it: its own, else "通道N".
    QString channelName(int channel) const;
    // Whether a name or a choice was given (the log then starts with a comment saying them).
    bool channelsDescribed() const;
    int pollMs = kDefaultPollMs;
    int logMs = kDefaultLogMs; // 0: no log file
    QString log;             // relative to the data folder, or absolute under [logger] log_dir; default <name>.txt
    bool daily = false;      // <log's base>-yyyy-MM-dd<ext>, a new file at local midnight
    AlarmConfig alarm;       // limits per channel (AlarmConfig.h)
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
    QString clientId;        // default DefaultClientId()
    int keepAliveS = kDefaultKeepAliveS;
    int queue = kDefaultQueue; // readings kept while the broker is away
    bool enabled() const { return !host.isEmpty(); }
    bool operator==(const MqttConfig &) const = default;
};

struct Config {
    // The lone [bus] group (a configuration of one line):
    QString port;            // "COM3" (the default: the first USB adapter's number) or a device path
    int portNumber = 0;      // n of "COMn"; 0 for a device path
    int baud = kDefaultBaud;
    int replyMs = kDefaultReplyMs; // a module that has not answered by then is given up
    int offlineAfterMs = 0;  // a module failing this long is offline; 0: 30 s or three poll periods, the longer
    // The [bus/NAME] groups in the order written; empty with [bus] alone.
    QList<BusConfig> buses;
    // The lines to poll: the [bus/NAME] groups, or the one of [bus].
    QList<BusConfig> busList() const;
    QList<ModuleConfig> modules;
    MqttConfig mqtt;
    MetricsConfig metrics;   // [metrics] listen=; off without it
    GatewaysConfig gateways; // [gateways]; off without listen=
    QString logDir;          // [logger] log_dir: absolute log= paths may lie under it; empty: none may
    // Where each group ("mqtt") and key ("mqtt/ca_file", "module/oven/log")
    // was written, for problems found after reading.
    QHash<QString, int> lines;
    int lineOf(const QString &group, const QString &key = {}) const;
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
// station; unknown groups and keys, repeated keys, values out of range, a
// log that leaves the data folder or is not allowed by log_dir, and two
// modules with one name, station, log file (a daily file included) or Home
// Assistant identity are all problems. `configPath` (the file the text came
// from) goes into the default client id.
ParseResult ParseConfig(const QByteArray &text, const QString &configPath = {});

// The client id when client_id is not given: one per line on one computer,
// "tq7140k-logger-<host>-<port>" and "-<name>" of a configuration not called
// logger.conf ("tq7140k-logger-plant1-COM3", "…-ttyUSB1-line2"); at most
// 64 characters, the end made a short hash when longer. With several lines
// (`port` empty) the configuration's name stands for them all:
// "tq7140k-logger-plant1-logger", "…-plant1-hall2".
QString DefaultClientId(const QString &host, const QString &port, const QString &configPath);

// "1-6", "1,3,5-8" as a channel mask (bit N-1 for channel N); nullopt when
// it is not such a list of channels 1..8.
std::optional<std::uint8_t> ChannelList(const QString &text);
// The mask as the shortest such list: 0x3F → "1-6".
QString ChannelListText(std::uint8_t channels);

// What this machine says of the files and device `config` names, as
// problems with their lines: each log, after resolving ".." and links, inside
// `dataDir` or log_dir, not a folder or a device, and neither the
// configuration `configPath`, the program `programPath`, one of the
// programs' own files in the data folder nor another module's log; the CA
// and password files readable files; a port given by its path a serial
// device when the path exists (a missing one may be an adapter not plugged
// in yet). Reads, never writes.
QList<Problem> CheckPlaces(const Config &config, const QString &dataDir, const QString &configPath,
                           const QString &programPath);

// Why a log may not be written at `path` now, for the line being written: a
// link on its way (made since the configuration was checked) leads out of
// `dataDir` and `logDir`, or nowhere; empty when it may.
QString LogOutsideProblem(const QString &path, const QString &dataDir, const QString &logDir);
// The same with the two folders already resolved (ResolvedPath; the log_dir's
// empty when there is none), as the logger keeps them from one line to the next.
QString LogOutsideFolders(const QString &path, const QString &resolvedDataDir, const QString &resolvedLogDir);
// `path` with its links resolved as far as it exists, the rest cleaned;
// empty through a link that leads nowhere.
QString ResolvedPath(const QString &path);

// Whether `path` (which exists) is a serial device: a character device the
// kernel lists as a terminal line (sysfs class tty: ttyS, ttyUSB, ttyACM,
// ttyAMA, rfcomm, …) or a pseudo-terminal; not the console, /dev/tty,
// /dev/ptmx or a virtual console.
bool IsSerialDevice(const QString &path);

// "logger.conf 第 3 行：…" for each problem, for people.
QStringList ProblemTexts(const QString &fileName, const QList<Problem> &problems);

// The log file of `module` for a line written on `date`, absolute, under `dataDir`.
QString LogPath(const ModuleConfig &module, const QString &dataDir, const QDate &date);

// A name may go into file names and topics as it is: letters (Chinese ones
// too), digits, '_' and '-'.
bool IsModuleName(const QString &name);

// The part of Home Assistant identities (discovery topic, unique_id) that
// stands for the module `name`: the name itself when it is all ASCII letters,
// digits, '_' and '-' (as it always was), else its ASCII letters and digits
// and "_" and eight hex digits of a hash of the name ("一号炉" →
// "3f0c9a1b", "炉2" → "2_5d1e0f77"): stable across restarts and different
// for every name.
QString ModuleKey(const QString &name);

} // namespace logger

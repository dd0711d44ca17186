/*
 * Polls temperature modules over serial lines, network endpoints and gateways, and carries their
 * readings to module health, alarms, metrics and MQTT. apply() takes a configuration: it matches
 * lines and modules with those already running, reopens the lines that changed and starts pollers
 * and timers. From then on signals drive the work: a poller's reading reaches onReading(), while
 * writeDueLines() writes log lines on its own clock from the latest reading each Module keeps.
 * Lines name their modules by index into m_modules, so apply() rebuilds both together. stop()
 * halts polling and calls back once the MQTT farewells are done.
 */
#include "logger/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>

#include "Version.h"
#include "acquisition/LogFile.h"
#include "bus/BusMaster.h"
#include "link/Gateway.h"
#include "link/GatewayListener.h"
#include "link/GatewayTransport.h"
#include "link/OpenFailure.h"
#include "link/PortMap.h"
#include "link/SerialLink.h"
#include "link/TransportFactory.h"
#include "logger/Journal.h"
#include "logger/Alarms.h"
#include "logger/Metrics.h"
#include "logger/MqttPublisher.h"

namespace logger {

// Searches the numbers upwards, so the lowest one that stands for the device wins; 0 means none
// does, and OpenLine() then opens by path. The map must have been refreshed first, as both callers
// do.
int PortNumberOf(const PortMap &ports, const QString &devicePath)
{
    // Links are resolved, so a by-id name and the device node behind it compare equal. The result
    // is empty for a path that does not exist, hence the test below: two missing devices would
    // otherwise match as empty strings.
    const QString wanted = QFileInfo(devicePath).canonicalFilePath();
    for (int n = 1; n <= 255; ++n) {
        const PortTarget t = ports.Resolve(n);
        if (t.source == PortTarget::Source::None)
            continue;
        // By the name written (a stable by-id name even while the adapter is out), or by the device now.
        if (t.key == devicePath || ports.Root() + QLatin1Char('/') + t.key == devicePath)
            return n;
        if (!wanted.isEmpty() && t.present && QFileInfo(t.path).canonicalFilePath() == wanted)
            return n;
    }
    return 0;
}

// Takes the first line of the file, at most 4096 bytes. An empty path is no error and gives an
// empty password; a file that cannot be opened gives the reason in the second field.
Password ReadPassword(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("无法读取密码文件 %1：%2").arg(path, file.errorString())};
    QByteArray line = file.readLine(4096);
    // Handles both line endings: "abc\r\n" loses two bytes and becomes "abc". Spaces are kept, as
    // they may belong to the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    Password p{QString::fromUtf8(line), {}};
    // Must follow the conversion to QString: this wipes the raw bytes read, while the decoded text
    // lives on in the returned value.
    line.fill('\0');
    return p;
}

// Tries to load the network transports; empty text means they are there, otherwise it is the
// reason for the user. transports::Network() is used in this code only after this came back empty.
QString NetworkModuleProblem()
{
    // Beside the program (a build), or in the package's library folder.
    const QString dir = QCoreApplication::applicationDirPath();
    QString problem;
    if (transports::LoadNetworkModule({dir, QDir::cleanPath(QDir(dir).filePath(QStringLiteral("../" TQ_LIBDIR "/tq7140k/plugins")))},
                                      &problem))
        return {};
    return problem;
}

// Opens the line by whichever way its configuration names it. Empty text means open, or connecting
// in the background; otherwise it is the reason, which openPort() compares with the last one told.
QString OpenLine(SerialLink &link, const BusConfig &bus, const QString &dataDir)
{
    // A serial server or gateway: the link connects in the background and
    // reconnects by itself; networkNotice tells why it cannot. Its transports
    // are a module of their own, loaded with the first network line.
    if (IsNetworkEndpoint(bus.port)) {
        if (const QString problem = NetworkModuleProblem(); !problem.isEmpty())
            return problem;
        if (!link.setEndpoint(bus.port))
            return QStringLiteral("网络端口（%1）的写法不对").arg(bus.port);
        link.setSettings(QStringLiteral("%1,N,8,1").arg(bus.baud));
        // A connection still being made is not a failure: setPortOpen() may be false here while
        // the link carries on by itself. Returning text for it would make openPort() warn and
        // start its retry timer.
        if (link.setPortOpen(true) || link.LastFailure().cause == OpenFailure::Cause::Connecting)
            return {};
        QString problem = OpenFailureText(link.LastFailure());
        return problem.isEmpty() ? link.LastError() : problem;
    }
    int number = bus.portNumber;
    // 0 stands for a configuration that gave no port number. The map is built afresh at each try,
    // so an adapter plugged in since the last one is found at the next retry.
    if (number == 0) {
        PortMap ports(dataDir);
        ports.Refresh();
        number = PortNumberOf(ports, bus.port);
    }
    // A device path no port number stands for (a built-in UART, a
    // pseudo-terminal) is opened by its path.
    if (number != 0)
        link.setCommPort(number);
    else
        link.setDevicePath(bus.port);
    // For 9600 baud this is "9600,N,8,1": no parity, 8 data bits, 1 stop bit. Only the speed is
    // configurable.
    link.setSettings(QStringLiteral("%1,N,8,1").arg(bus.baud));
    if (link.setPortOpen(true))
        return {};
    // Not every failure has a text of its own; the link's last error fills in, so that a failure
    // never returns the empty text that means success.
    QString problem = OpenFailureText(link.LastFailure());
    return problem.isEmpty() ? link.LastError() : problem;
}

// True for a gateway's line too, so code that treats gateways apart has to test config.gateway as
// well.
bool Logger::Line::network() const { return !config.gateway.isEmpty() || IsNetworkEndpoint(config.port); }

// Names a port for messages, with the line's name in front unless the line is unnamed. The caller
// chooses the port text: place() for what is configured, portText() for what is connected.
QString Logger::Line::portWords(const QString &port) const
{
    const QString kind = !config.gateway.isEmpty() ? QStringLiteral("网关")
        : IsNetworkEndpoint(config.port)            ? QStringLiteral("网络端口")
                                                    : QStringLiteral("串口");
    return config.name.isEmpty() ? QStringLiteral("%1 %2").arg(kind, port)
                                 : QStringLiteral("线路 %1 的%2 %3").arg(config.name, kind, port);
}

// Comes from the configuration alone, so it can be used while the line is closed.
QString Logger::Line::place() const
{
    return config.gateway.isEmpty() ? config.port : gateway::PacketText(config.gateway);
}

// Says what the line is connected to now, and falls back to the configured place while there is no
// connection to describe.
QString Logger::Line::portText() const
{
    if (!config.gateway.isEmpty()) {
        const QString peer = gateway ? gateway->peer() : QString();
        return peer.isEmpty() ? place() : QStringLiteral("%1（来自 %2）").arg(place(), peer);
    }
    if (link->IsNetwork())
        return config.port;
    // A port opened by its path has number 0, which would otherwise be shown as COM0.
    if (link->PortOpen() && link->CommPort() == 0)
        return link->DevicePath(0);
    if (link->PortOpen())
        return QStringLiteral("COM%1 (%2)").arg(link->CommPort()).arg(link->DevicePath(link->CommPort()));
    return config.port;
}

Logger::Logger(const QString &dataDir, QObject *parent) : QObject(parent), m_dataDir(dataDir)
{
    // Runs for the logger's whole life; onGatewayRefused() measures its quiet time on it.
    m_clock.start();
    m_alarms = std::make_unique<AlarmWatch>(dataDir);
    // Has to exist before the first makeLine(), which registers the line's master with it.
    m_metrics = std::make_unique<Metrics>(this);
    // The line a configuration of one line gets; there before any, so its parts can be watched.
    makeLine(BusConfig{});
    m_readyAnyway.setSingleShot(true);
    // The fallback for lines that do not open: the logger is declared ready without them, so a
    // missing adapter does not hold up the rest. announceReady() stops this timer, so the warning
    // is not given once all lines have opened in time.
    connect(&m_readyAnyway, &QTimer::timeout, this, [this] {
        QStringList closed;
        for (const auto &line : m_buses)
            if (!line->link->PortOpen())
                closed << line->portWords(line->place());
        Say(kWarning, QStringLiteral("%1 仍未接通，先开始运行；接通前的记录行没有温度").arg(closed.join(QStringLiteral("、"))));
        announceReady();
    });
    // Single shot: the next passing failure after a summary starts it again, so a quiet bus causes
    // no wakeups.
    m_passingSummary.setSingleShot(true);
    connect(&m_passingSummary, &QTimer::timeout, this, &Logger::tellPassingFailures);
    m_logClock.setSingleShot(true);
    // Qt's default coarse timer may be 5% off, which is 3 s on a wait of 60 s. Single shot,
    // because writeDueLines() works out each wait anew.
    m_logClock.setTimerType(Qt::PreciseTimer);
    connect(&m_logClock, &QTimer::timeout, this, &Logger::writeDueLines);
}

// Builds link, master and poller in that order, as each is handed a pointer to the one before, and
// wires their signals. The Line belongs to m_buses; the returned pointer is for the caller's use
// only. The lambdas hold the bare Line pointer, so retireLine() must cut the connections before
// the Line goes.
Logger::Line *Logger::makeLine(const BusConfig &config)
{
    auto owned = std::make_unique<Line>();
    Line *line = owned.get();
    line->config = config;
    line->link = std::make_unique<SerialLink>(m_dataDir);
    line->master = std::make_unique<bus::BusMaster>(line->link.get());
    line->poller = std::make_unique<Poller>(line->master.get());
    // A log line's text is made when it is written, not at every reading.
    line->poller->setSummaries(false);
    // The name is fetched when asked for, because apply() replaces line->config and the
    // constructor's line has no name yet.
    m_metrics->watchLine(line->master.get(), [line] { return line->config.name; });
    connect(line->poller.get(), &Poller::reading, this, [this, line](const Reading &reading) {
        // The poller counts modules within its own line. With modules a, b, c where a and c are on
        // this line, line->modules is {0, 2}, and the poller's module 1 becomes 2, the index of c
        // in m_modules. An index outside the list is dropped.
        if (reading.module < 0 || reading.module >= int(line->modules.size()))
            return;
        Reading r = reading;
        r.module = line->modules[std::size_t(reading.module)];
        onReading(r);
    });
    // Several lines each end their rounds: a round's readings go out with its last.
    connect(line->poller.get(), &Poller::caughtUp, this, [this] {
        if (m_mqtt)
            m_mqtt->roundDone();
    });
    connect(line->poller.get(), &Poller::overloaded, this, [this, line](double demand, double achieved) {
        // Said once: not again when the configuration already promised it.
        if (line->overloadTold)
            return;
        line->overloadTold = true;
        const QString text = OverloadText(demand, achieved, int(line->modules.size()), line->config.baud);
        Say(kWarning, line->config.name.isEmpty() ? text : QStringLiteral("线路 %1：%2").arg(line->config.name, text));
    });
    line->openRetry.setInterval(kOpenRetryMs);
    // openPort() returns at once while the port is open or the link is recovering, so a tick that
    // comes too late does nothing.
    connect(&line->openRetry, &QTimer::timeout, this, [this, line] { openPort(*line); });
    connect(line->link.get(), &SerialLink::openChanged, this, [this, line](bool open) {
        if (open) {
            line->openRetry.stop();
            // Forgotten on success, so the same problem is told again if it returns later.
            line->openProblemTold.clear();
            line->networkProblemTold.clear();
            // A gateway's line is told as it connects (takeGateway).
            if (line->network() && line->config.gateway.isEmpty())
                Say(kInfo, QStringLiteral("%1 已连接").arg(line->portWords(line->portText())));
            else if (!line->network())
                Say(kInfo, QStringLiteral("%1 已打开（%2 波特）").arg(line->portWords(line->portText())).arg(line->config.baud));
            // All lines must be open at the same moment. The one that opens last completes the
            // set, and after the first time announceReady() does nothing.
            if (std::all_of(m_buses.begin(), m_buses.end(), [](const auto &l) { return l->link->PortOpen(); }))
                announceReady();
        } else if (!m_stopping && !line->link->Recovering()) {
            // The retry timer takes over only when the link is not already bringing the port back
            // by itself, and not while stopping, when the port is meant to stay closed.
            line->openRetry.start();
        }
    });
    connect(line->link.get(), &SerialLink::deviceLost, this, [line] {
        const QString words = line->portWords(line->place());
        if (!line->config.gateway.isEmpty())
            Say(kWarning, QStringLiteral("%1 的连接已断开；等网关重新连入，其间的记录行没有温度").arg(words));
        else if (line->network())
            Say(kWarning, QStringLiteral("%1 的连接已断开；正在重新连接，其间的记录行没有温度").arg(words));
        else
            Say(kWarning, QStringLiteral("%1 的设备已断开；等它重新接入，其间的记录行没有温度").arg(words));
    });
    // A network line that cannot connect is told once per reason, not at
    // every try; connecting and reconnecting are told by openChanged and
    // deviceRestored like an adapter's.
    connect(line->link.get(), &SerialLink::networkNotice, this, [line](const QString &text) {
        // A gateway is waited for, never called: its coming and going are the logger's own to tell.
        if (!line->config.gateway.isEmpty())
            return;
        // Only an unreachable peer is told here, and only while the line is down; other notices
        // are passed over.
        if (line->link->PortOpen() || line->link->LastFailure().cause != OpenFailure::Cause::Unreachable)
            return;
        const QString reason = line->link->LastFailure().detail;
        // Compared by the failure's detail, not by the whole notice. openChanged clears the
        // remembered reason, so it is told again after a connection in between.
        if (reason == line->networkProblemTold)
            return;
        line->networkProblemTold = reason;
        Say(kWarning, text);
    });
    connect(line->link.get(), &SerialLink::deviceRestored, this, [line] {
        if (!line->config.gateway.isEmpty())
            return; // told as it connected (takeGateway)
        const QString what = line->network() ? QStringLiteral("网络端口已重新连接") : QStringLiteral("串口设备已重新接入");
        Say(kNotice, line->config.name.isEmpty()
                         ? QStringLiteral("%1：%2").arg(what, line->portText())
                         : QStringLiteral("线路 %1 的%2：%3").arg(line->config.name, what, line->portText()));
    });
    // Only the unique_ptr moves, here and when the vector grows; the Line stays where it is, so
    // the pointers held by the lambdas remain good.
    m_buses.push_back(std::move(owned));
    return line;
}

// Takes a line out of service for good. The caller has already removed it from m_buses and hands
// over its ownership.
void Logger::retireLine(std::unique_ptr<Line> line)
{
    // Disconnected before anything is closed or cancelled: otherwise closing the port would start
    // the retry timer, and cancelled reads would come in as readings.
    line->link->disconnect(this);
    line->poller->disconnect(this);
    line->poller->stop();
    line->openRetry.stop();
    line->master->cancelAll();
    if (line->link->PortOpen())
        line->link->setPortOpen(false);
    if (!line->config.name.isEmpty())
        Say(kNotice, QStringLiteral("线路 %1（%2）已不在配置中，不再读取").arg(line->config.name, line->place()));
    // Destroyed from the event loop: a signal of its own may be on the stack.
    Line *raw = line.release();
    QTimer::singleShot(0, this, [raw] { delete raw; });
}

// Sends no farewell of its own; that is the work of stop().
Logger::~Logger()
{
    for (auto &line : m_buses)
        line->poller->stop();
    m_mqtt.reset();
    // These are bare pointers released by replaceMqtt(). A connection whose farewell has ended has
    // already left the list, so it is not deleted twice.
    qDeleteAll(m_retiring);
}

QString Logger::portText() const
{
    // A single unnamed line needs no label; otherwise each port is given as "name: port".
    if (m_buses.size() == 1 && m_buses.front()->config.name.isEmpty())
        return m_buses.front()->portText();
    QStringList parts;
    for (const auto &line : m_buses)
        parts << QStringLiteral("%1: %2").arg(line->config.name, line->portText());
    return parts.join(QStringLiteral("，"));
}

namespace {
// Readings carry the prefix in their topics: they can go to the new
// connection only when it publishes to the same place.
bool SameDestination(const MqttConfig &a, const MqttConfig &b)
{
    // User, password, CA file and client identifier are left out: a change of those alone lets the
    // waiting readings go out through the new connection.
    return a.host == b.host && a.port == b.port && a.prefix == b.prefix;
}

// What a logger with `config` keeps retained on its broker.
QSet<QString> RetainedTopics(const Config &config)
{
    // Has to list whatever publishRetained() and the alarms may leave on the broker: apply() and
    // Farewell() find what to clear by comparing these sets, so a topic missing here would stay
    // retained after its module is gone.
    QSet<QString> topics{LoggerAvailabilityTopic(config.mqtt)};
    for (const ModuleConfig &m : config.modules) {
        topics.insert(ModuleAvailabilityTopic(config.mqtt, m.name));
        topics.insert(AlarmTopic(config.mqtt, m.name));
        if (config.mqtt.discovery)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch) {
                if (m.chosen(ch))
                    topics.insert(DiscoveryTopic(config.mqtt, m.name, ch));
                // Asked apart from m.chosen(), since a channel may have an alarm sensor, a
                // temperature entry, both or neither.
                if (AlarmSensorWanted(m, ch))
                    topics.insert(AlarmDiscoveryTopic(config.mqtt, m.name, ch));
            }
    }
    return topics;
}

// The last messages of a connection with `config`: its availability topics
// "offline", and what is not in `kept` (the topics a successor publishes on
// the same broker) emptied. The logger's own availability goes last.
QList<MqttPublisher::Message> Farewell(const Config &config, const QSet<QString> &kept)
{
    QList<MqttPublisher::Message> last;
    // A kept topic gets one retained "offline", which its successor replaces. Any other gets two
    // messages: an unretained "offline" for those listening now, then an empty retained one, which
    // by the MQTT rules makes the broker drop what it stored. The reverse order would put the
    // removal ahead of the news.
    auto availability = [&](const QString &topic) {
        if (kept.contains(topic)) {
            last.append({topic, QByteArrayLiteral("offline"), true, false});
        } else {
            last.append({topic, QByteArrayLiteral("offline"), false, false});
            last.append({topic, QByteArray(), true, false});
        }
    };
    // Alarm and discovery topics have no "offline" to say: a kept one is left alone, any other is
    // emptied.
    const auto clear = [&](const QString &topic) {
        if (!kept.contains(topic))
            last.append({topic, QByteArray(), true, false});
    };
    for (const ModuleConfig &m : config.modules) {
        availability(ModuleAvailabilityTopic(config.mqtt, m.name));
        clear(AlarmTopic(config.mqtt, m.name));
        if (config.mqtt.discovery)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch) {
                if (m.chosen(ch))
                    clear(DiscoveryTopic(config.mqtt, m.name, ch));
                if (AlarmSensorWanted(m, ch))
                    clear(AlarmDiscoveryTopic(config.mqtt, m.name, ch));
            }
    }
    availability(LoggerAvailabilityTopic(config.mqtt));
    return last;
}

// How long a replaced connection has for its last messages; stop() uses its caller's limit
// instead.
constexpr int kFarewellMs = 3000;
// From the first passing failure to the summary that tells it, and the span of time that summary
// names.
constexpr int kPassingSummaryMs = 60000;
} // namespace

// Puts a first or changed configuration into effect. Lines come first, because modules point to
// them; targets and gateways are set before ports are opened; the MQTT connection is settled
// before retained topics and alarms use it.
void Logger::apply(const Config &config, const QString &password)
{
    // Must be worked out before m_config is overwritten. The password is compared by itself, since
    // the configuration holds only its file's name: new content in the same file also brings a new
    // connection.
    const bool mqttChanged = !m_applied || !(config.mqtt == m_config.mqtt) || password != m_password;
    // The old configuration is still needed below, to clear its topics on the broker and to see
    // whether the gateway listener stays.
    const Config previous = m_config;
    const bool hadConfig = m_applied;
    m_config = config;
    // Resolved here and kept, so writeLine() checks a log's path against the folders as they were
    // when the configuration was applied.
    m_resolvedDataDir = ResolvedPath(m_dataDir);
    m_resolvedLogDir = config.logDir.isEmpty() ? QString() : ResolvedPath(config.logDir);

    // The lines, kept by name: a line whose port and baud rate stay keeps its port open.
    std::vector<std::unique_ptr<Line>> oldLines;
    // m_buses is filled again in the configuration's order. Whatever is left in oldLines after
    // that is no longer configured.
    oldLines.swap(m_buses);
    std::vector<Line *> reopen;
    for (const BusConfig &b : config.busList()) {
        std::unique_ptr<Line> line;
        // A line taken over leaves a null pointer behind, which the tests on `before` skip, so no
        // line is taken twice.
        for (auto &before : oldLines)
            // The first configuration takes the line made before it, whatever its name.
            if (before && (before->config.name == b.name || !m_applied)) {
                line = std::move(before);
                break;
            }
        // The first configuration always counts as a change, since the constructor's line has
        // never been opened. A new reply timeout does not: it reaches the poller through
        // setTargets() with the port left open.
        const bool changed = !line || !m_applied || line->config.port != b.port || line->config.baud != b.baud
            || line->config.gateway != b.gateway;
        if (line) {
            line->config = b;
            m_buses.push_back(std::move(line));
        } else {
            makeLine(b);
        }
        if (changed)
            reopen.push_back(m_buses.back().get());
    }
    for (auto &before : oldLines)
        if (before)
            retireLine(std::move(before));
    // Set only after the loop above, which needs to know whether this is the first configuration;
    // hadConfig keeps the old value for the MQTT part.
    m_applied = true;

    // The modules: a module kept by name and station keeps its latest reading and its health.
    std::vector<std::unique_ptr<Module>> old;
    old.swap(m_modules);
    std::vector<QList<PollTarget>> targets(m_buses.size());
    for (auto &line : m_buses)
        line->modules.clear();
    // Modules are made anew in the configuration's order. One that differs in name, station or
    // line from all the old ones starts without a reading or a health state.
    for (const ModuleConfig &mc : config.modules) {
        auto module = std::make_unique<Module>();
        for (auto &before : old)
            if (before && before->config.name == mc.name && before->config.station == mc.station
                && before->config.bus == mc.bus) {
                module->last = before->last;
                module->serialAtPreviousLine = before->serialAtPreviousLine;
                module->health = before->health;
                module->failingSince = before->failingSince;
                module->stretch = before->stretch;
                module->lastDamaged = before->lastDamaged;
                module->passing = before->passing;
                module->passingStretches = before->passingStretches;
                module->headerWritten = before->headerWritten;
                module->headerPath = before->headerPath;
            }
        // The open log, its path and its date are not among what is carried over, so a changed log
        // folder takes effect with the next line written.
        module->config = mc;
        module->stateTopic = StateTopic(config.mqtt, mc.name);
        module->availabilityTopic = ModuleAvailabilityTopic(config.mqtt, mc.name);
        module->channelNamesJson = ChannelNamesJson(mc);
        std::size_t lineIndex = 0;
        // Stops on the last line when no name matches, so the index stays within m_buses, which
        // must hold at least one line.
        while (lineIndex + 1 < m_buses.size() && m_buses[lineIndex]->config.name != mc.bus)
            ++lineIndex;
        module->line = m_buses[lineIndex].get();
        // The size before push_back() is the index this module will have. The target is appended
        // in the same step, so entry n of line->modules and target n of the poller are the same
        // module; the lambda in makeLine() relies on that.
        module->line->modules.push_back(int(m_modules.size()));
        targets[lineIndex].append({mc.name, mc.station, mc.pollMs});
        m_modules.push_back(std::move(module));
    }
    for (std::size_t i = 0; i < m_buses.size(); ++i) {
        Line &line = *m_buses[i];
        line.poller->setTargets(targets[i], line.config.replyMs, m_locale);
        const QString estimate = OverloadEstimate(targets[i], line.config.baud);
        // An overload foreseen is told now, and the poller's own overloaded signal then stays
        // quiet. An empty estimate clears the mark, so an overload met in practice is still told
        // once under the new configuration.
        line.overloadTold = !estimate.isEmpty();
        if (line.overloadTold)
            Say(kWarning, line.config.name.isEmpty() ? estimate : QStringLiteral("线路 %1：%2").arg(line.config.name, estimate));
    }
    m_alarms->setModules(config.modules); // states kept by module name

    applyGateways(previous);
    for (Line *line : reopen) {
        line->openRetry.stop();
        // Closed first, because openPort() returns at once on an open port and the new settings
        // would not be taken.
        if (line->link->PortOpen())
            line->link->setPortOpen(false);
        openPort(*line);
    }

    // A new connection clears the old topics through the old one's farewell; the branch below does
    // the same work when the connection stays.
    if (mqttChanged) {
        replaceMqtt(previous, config, password);
    } else if (m_mqtt && hadConfig) {
        // Removed modules and channels leave the broker: shown offline to whoever listens, then nothing retained.
        const QSet<QString> now = RetainedTopics(config);
        for (const QString &topic : RetainedTopics(previous)) {
            if (now.contains(topic))
                continue;
            // The set holds bare topic texts, so the ending tells which are availability topics
            // and need an "offline" before they are cleared.
            const bool availability = topic.endsWith(QLatin1String("/availability"));
            m_mqtt->clearRetained(topic, availability ? QByteArrayLiteral("offline") : QByteArray());
        }
    }
    publishRetained();
    m_alarms->setMqtt(m_mqtt.get(), config.mqtt, QStringLiteral(TQ7140K_VERSION));
    m_metrics->setConfig(config.metrics);

    startLogClock();
    // Started after ports and MQTT have been dealt with; a poller kept from before goes on running
    // with its new targets.
    for (auto &line : m_buses)
        if (!line->poller->running())
            line->poller->start();
    const bool allOpen = std::all_of(m_buses.begin(), m_buses.end(), [](const auto &l) { return l->link->PortOpen(); });
    // Catches the case where all lines are already open and no openChanged signal is to be
    // expected.
    if (!m_ready && allOpen)
        announceReady();
    // A reload while waiting does not start the wait over, so repeated reloads cannot put off
    // readiness.
    if (!m_ready && !allOpen && !m_readyAnyway.isActive())
        m_readyAnyway.start(kReadyWithoutPortMs);
}

// Hands the publisher the discovery entries and each module's availability. Failing still counts
// as online, as the module has not failed long enough to be offline; for Unknown nothing is said
// until its readings decide.
void Logger::publishRetained()
{
    if (!m_mqtt)
        return;
    for (const auto &m : m_modules) {
        if (m_config.mqtt.discovery)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch)
                if (m->config.chosen(ch))
                    m_mqtt->setRetained(DiscoveryTopic(m_config.mqtt, m->config.name, ch),
                                    DiscoveryJson(m_config.mqtt, m->config, ch, QStringLiteral(TQ7140K_VERSION)));
        if (m->health == Health::Answering || m->health == Health::Failing)
            m_mqtt->setRetained(m->availabilityTopic, QByteArrayLiteral("online"));
        else if (m->health == Health::Offline)
            m_mqtt->setRetained(m->availabilityTopic, QByteArrayLiteral("offline"));
    }
}

// Swaps the MQTT connection: the new publisher takes over the queue, the old one says its
// farewell, and only then does the new one start. Started earlier, its "online" could be
// overwritten by the old connection's retained "offline" on the same topic.
void Logger::replaceMqtt(const Config &previous, const Config &config, const QString &password)
{
    m_password = password;
    std::unique_ptr<MqttPublisher> old = std::move(m_mqtt);
    m_mqttStarted = false;
    if (config.mqtt.enabled()) {
        m_mqtt = std::make_unique<MqttPublisher>(config.mqtt, password);
        connect(m_mqtt.get(), &MqttPublisher::notice, this, [](int priority, const QString &text) { Say(priority, text); });
    }
    if (old) {
        const bool same = m_mqtt && SameDestination(old->config(), config.mqtt);
        // Counted before the queue is handed over, for the messages below.
        const qsizetype waiting = old->queued();
        if (m_mqtt) {
            // With `same` false the readings cannot go along, as their topics belong to the old
            // prefix or broker; the count returned is what was lost.
            const qsizetype dropped = m_mqtt->takeOver(*old, same);
            if (dropped > 0)
                Say(kWarning, QStringLiteral("MQTT 设置改为另一服务器或前缀：原连接队列中 %1 条读数没有发出，已丢弃并计入丢弃数")
                                  .arg(dropped));
            else if (waiting > 0)
                Say(kInfo, QStringLiteral("MQTT 设置已改：队列中的 %1 条读数由新连接发送").arg(waiting));
        } else if (waiting > 0) {
            Say(kWarning, QStringLiteral("MQTT 发布已停用：队列中 %1 条读数没有发出，已丢弃").arg(waiting));
        }
        // The old connection's last words; the new one starts once they are out.
        const bool sameBroker = m_mqtt && old->config().host == config.mqtt.host && old->config().port == config.mqtt.port;
        // Only host and port decide here, not the prefix. On the same broker with a prefix changed
        // from a to b, the kept topics all lie under b, so those under a are emptied. On another
        // broker nothing is kept, and all the old topics are cleared there.
        const QList<MqttPublisher::Message> last = Farewell(previous, sameBroker ? RetainedTopics(config) : QSet<QString>());
        // Ownership passes to m_retiring, which keeps the old connection alive until its callback
        // below.
        MqttPublisher *retiring = old.release();
        m_retiring.append(retiring);
        retiring->stop(last, kFarewellMs, [this, retiring] {
            m_retiring.removeAll(retiring);
            // Not deleted directly, since this callback is run by the object itself.
            retiring->deleteLater();
            // Quick reloads can leave several connections retiring; only the last to finish goes
            // on.
            if (!m_retiring.isEmpty())
                return;
            if (m_retiredDone) {
                // Moved out and cleared before the call, so it runs once. stop() sets it; without
                // it, and unless stopping, the new connection's turn has come.
                auto done = std::move(m_retiredDone);
                m_retiredDone = nullptr;
                done();
            } else if (!m_stopping) {
                startMqtt();
            }
        });
    }
    // Reached with an empty list when there was no old connection. If one from an earlier change
    // is still retiring, its callback does the starting.
    if (m_retiring.isEmpty())
        startMqtt();
}

void Logger::startMqtt()
{
    // Both the retiring callback and replaceMqtt() can get here; the flag lets each publisher be
    // started once, and replaceMqtt() clears it for the next.
    if (!m_mqtt || m_mqttStarted)
        return;
    m_mqttStarted = true;
    m_mqtt->start();
}

// Opens a line, or sets a gateway's line waiting. apply() and the retry timer both call it, so it
// must bear being called at a moment when there is nothing to do.
void Logger::openPort(Line &line)
{
    if (m_stopping || line.link->PortOpen() || line.link->Recovering())
        return;
    if (!line.config.gateway.isEmpty()) {
        // Opened by waiting: the gateway connects when it will (takeGateway).
        // Without the network module there is nothing to wait with: told
        // once, with the listener (applyGateways).
        if (!NetworkModuleProblem().isEmpty())
            return;
        // Made again only for a new registration packet; after a change of baud rate alone the
        // same object goes on with the new settings.
        if (!line.gateway || line.gateway->registration() != line.config.gateway) {
            line.gateway = transports::Network()->makeGateway(line.config.gateway, {m_config.gateways.heartbeat}, nullptr);
            line.link->setTransport(line.gateway);
        }
        line.link->setSettings(QStringLiteral("%1,N,8,1").arg(line.config.baud));
        line.link->setPortOpen(true);
        return;
    }
    line.gateway = nullptr; // the link lets it go when it takes the port
    const QString problem = OpenLine(*line.link, line.config, m_dataDir);
    if (problem.isEmpty())
        return;
    // Told once per cause; tried again every few seconds.
    if (problem != line.openProblemTold) {
        line.openProblemTold = problem;
        Say(kWarning, QStringLiteral("%1 无法打开：%2；每 %3 秒重试")
                          .arg(line.portWords(line.config.port), problem)
                          .arg(kOpenRetryMs / 1000));
    }
    line.openRetry.start();
}

// Gives the existing gateway lines the new heartbeat packet without reopening them, then sees to
// the listener they share.
void Logger::applyGateways(const Config &previous)
{
    for (auto &line : m_buses)
        if (line->gateway)
            line->gateway->setPassOver({m_config.gateways.heartbeat});
    const GatewaysConfig &g = m_config.gateways;
    // An unchanged listen address keeps the listener. After a failure there is none, so each later
    // apply() tries again.
    if (m_gatewayListener && g.listen == previous.gateways.listen)
        return;
    // The old listener goes before the new one is made, so that a port they have in common is
    // free.
    m_gatewayListener.reset();
    if (!g.enabled())
        return;
    // The listener is Qt Network's, in the network transports' module.
    if (const QString problem = NetworkModuleProblem(); !problem.isEmpty()) {
        // Once per run: a reload does not bring the module.
        if (!m_gatewaysModuleMissingTold)
            Say(kErr, QStringLiteral("无法在 %1:%2 上等待网关连入：%3；经网关的线路没有读数")
                          .arg(g.address)
                          .arg(g.port)
                          .arg(problem));
        m_gatewaysModuleMissingTold = true;
        return;
    }
    m_gatewaysModuleMissingTold = false;
    // The callback's answer tells the listener whether a line took the connection.
    m_gatewayListener.reset(transports::Network()->makeGatewayListener(
        [this](const QByteArray &registration, QObject *connection, const QString &peer, const QByteArray &rest) {
            return takeGateway(registration, connection, peer, rest);
        },
        nullptr));
    connect(m_gatewayListener.get(), &GatewayListener::refused, this, &Logger::onGatewayRefused);
    if (!m_gatewayListener->listen(g.address, quint16(g.port))) {
        Say(kErr, QStringLiteral("无法在 %1:%2 上等待网关连入：%3；经网关的线路没有读数")
                      .arg(g.address)
                      .arg(g.port)
                      .arg(m_gatewayListener->errorString()));
        // Dropped, so that the next apply() does not take a listener that failed for one that
        // works.
        m_gatewayListener.reset();
        return;
    }
    Say(kInfo, QStringLiteral("在 %1:%2 上等待网关连入").arg(g.address).arg(m_gatewayListener->port()));
}

// Gives an incoming connection to the first line with this registration and returns true; false
// means no line knows it. A line without a gateway object, which openPort() makes, cannot take
// one. `rest` is passed on with the connection.
bool Logger::takeGateway(const QByteArray &registration, QObject *connection, const QString &peer, const QByteArray &rest)
{
    for (auto &line : m_buses) {
        if (line->config.gateway != registration || !line->gateway)
            continue;
        // The messages come before attach(), while the gateway can still name the peer of the
        // connection being replaced.
        const QString words = line->portWords(line->place());
        if (line->gateway->hasConnection())
            Say(kNotice, QStringLiteral("%1 从 %2 再次连入：改用新连接，关闭来自 %3 的旧连接")
                             .arg(words, peer, line->gateway->peer()));
        else if (line->gatewaySeen)
            Say(kNotice, QStringLiteral("%1 从 %2 重新连入").arg(words, peer));
        else
            Say(kInfo, QStringLiteral("%1 从 %2 连入").arg(words, peer));
        line->gatewaySeen = true;
        line->gateway->attach(connection, rest);
        return true;
    }
    return false;
}

// Warns of a connection turned away. An empty `registration` means none was received; an empty
// `why` means it belongs to no line.
void Logger::onGatewayRefused(const QByteArray &registration, const QString &why, const QString &peer)
{
    constexpr qint64 kRefusedQuietMs = 60000;
    // Told once a minute for each registration (or, without one, each reason).
    const QString key = registration.isEmpty() ? why : gateway::PacketText(registration);
    const qint64 now = m_clock.elapsed();
    // Told at 5000 ms, a repeat at 64999 ms is 59999 ms later and stays quiet; one at 65000 ms is
    // told. The time noted is that of the last message told, so constant repeats still show up
    // once a minute.
    if (const auto it = m_refusedTold.constFind(key); it != m_refusedTold.constEnd() && now - *it < kRefusedQuietMs)
        return;
    // Bounded, whatever strangers send: what is quiet again is forgotten.
    if (m_refusedTold.size() >= 256) {
        m_refusedTold.removeIf([now](const auto &told) { return now - told.value() >= kRefusedQuietMs; });
        // When all 256 entries are from the last minute, the table is emptied: some messages then
        // come early, but it does not grow.
        if (m_refusedTold.size() >= 256)
            m_refusedTold.clear();
    }
    m_refusedTold.insert(key, now);
    const QString text = gateway::PacketText(registration);
    if (registration.isEmpty())
        Say(kWarning, QStringLiteral("拒绝了来自 %1 的网关连接：%2").arg(peer, why));
    else if (why.isEmpty())
        Say(kWarning, QStringLiteral("拒绝了来自 %1 的网关连接：登记包“%2”不属于任何线路（没有 gateway=%2 的线路；一分钟内不再提示）")
                          .arg(peer, text));
    else
        Say(kWarning, QStringLiteral("拒绝了来自 %1 的网关连接（登记包“%2”）：%3").arg(peer, text, why));
}

// Reached from openChanged, from apply() and from the fallback timer; whichever is first emits
// ready(), and the others do nothing.
void Logger::announceReady()
{
    m_readyAnyway.stop();
    if (m_ready)
        return;
    // Set before the signal, so a slot that leads back here does not emit it again.
    m_ready = true;
    emit ready();
}

// Takes a reading whose module is already an index into m_modules. Failed reads come this way too:
// they replace the latest reading, so the log does not go on showing old temperatures as new.
void Logger::onReading(const Reading &reading)
{
    if (reading.module < 0 || reading.module >= static_cast<int>(m_modules.size()))
        return;
    Module &m = *m_modules[static_cast<std::size_t>(reading.module)];
    // Only the channels chosen: the others are neither logged nor published.
    m.last = {reading.serial, reading.valid, reading.result.port, QString(), reading.valid ? reading.result.reply : QByteArray()};
    // Before the reading is published, so a module that answers again is set online ahead of its
    // values.
    updateHealth(m, reading);
    // A failed read is judged and published with a default value, not with whatever the reading
    // happens to carry.
    const message::temperature_read::Celsius celsius = reading.valid ? reading.celsius : message::temperature_read::Celsius{};
    m_alarms->judge(reading.module, reading.result.time, celsius);
    m_metrics->onReading(reading);
    if (!m_mqtt)
        return;
    m_mqtt->publish(m.stateTopic, StateJson(reading.result.time, m.config.station, celsius, m.config.channels,
                                            m.channelNamesJson));
}

// The line's own setting wins when there is one. Otherwise slow polling stretches the limit: at a
// period of 20 s three periods make 60 s, and this is used if it is longer than kOfflineAfterMs.
int Logger::offlineAfterMs(const Module &m) const
{
    if (m.line->config.offlineAfterMs > 0)
        return m.line->config.offlineAfterMs;
    return std::max(kOfflineAfterMs, 3 * m.config.pollMs);
}

QString Logger::who(const Module &m) const
{
    if (m.line->config.name.isEmpty())
        return QStringLiteral("模块 %1（站号 %2）").arg(m.config.name).arg(m.config.station);
    return QStringLiteral("模块 %1（线路 %2，站号 %3）").arg(m.config.name, m.line->config.name).arg(m.config.station);
}

namespace {
// Kinds that did not occur are left out: (2, 0, 1) gives "没有应答 2 次，线路未接通 1 次".
QString StretchText(int silent, int damaged, int portClosed)
{
    QStringList parts;
    if (silent)
        parts << QStringLiteral("没有应答 %1 次").arg(silent);
    if (damaged)
        parts << QStringLiteral("应答有误 %1 次").arg(damaged);
    if (portClosed)
        parts << QStringLiteral("线路未接通 %1 次").arg(portClosed);
    return parts.join(QStringLiteral("，"));
}
} // namespace

void Logger::updateHealth(Module &m, const Reading &reading)
{
    const bus::Outcome outcome = reading.result.outcome;
    if (outcome == bus::Outcome::Cancelled)
        return; // a port change or a reload: nothing the module did
    auto who = [this, &m] { return this->who(m); };
    if (reading.valid) {
        // A stretch made up only of closed-port failures was not told as the module's outage, so
        // its end is not told either.
        if (m.health == Health::Offline && m.stretch.total() > m.stretch.portClosed) {
            Say(kNotice, QStringLiteral("%1恢复应答：中断 %2 秒，其间 %3 次读取失败（%4）")
                             .arg(who())
                             .arg(m.failingSince.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(m.stretch.total())
                             .arg(StretchText(m.stretch.silent, m.stretch.damaged, m.stretch.portClosed)));
        } else if (m.health == Health::Failing) {
            // A passing failure: counted, told with the others at most once a minute.
            m.passing.silent += m.stretch.silent;
            m.passing.damaged += m.stretch.damaged;
            m.passing.portClosed += m.stretch.portClosed;
            ++m.passingStretches;
            // Started by the first passing failure and not restarted by later ones, so a steady
            // trickle of them cannot put off the summary.
            if (!m_passingSummary.isActive())
                m_passingSummary.start(kPassingSummaryMs);
        }
        // Sent on a change of state only, not with every good reading.
        if (m.health != Health::Answering && m_mqtt)
            m_mqtt->setRetained(m.availabilityTopic, QByteArrayLiteral("online"));
        m.health = Health::Answering;
        // Cleared only here, so the counts run on while the module is Offline and the recovery
        // message covers the whole gap.
        m.stretch = {};
        return;
    }
    // An exception reply counts with the damaged ones: the module did answer, only not with
    // temperatures. What is neither this nor NotSent counts as silence.
    const bool damaged = outcome == bus::Outcome::Damaged || outcome == bus::Outcome::Exception;
    if (outcome == bus::Outcome::NotSent)
        ++m.stretch.portClosed;
    else if (damaged)
        ++m.stretch.damaged;
    else
        ++m.stretch.silent;
    if (m.health == Health::Answering || m.health == Health::Unknown) {
        m.health = Health::Failing;
        m.failingSince.start();
    }
    const bool moduleFault = outcome != bus::Outcome::NotSent;
    if (m.health == Health::Failing) {
        // Looked at only when a failed read comes in. With a limit of 30 s and failures at 0, 20
        // and 40 s, the module goes offline at 40 s.
        if (m.failingSince.elapsed() < offlineAfterMs(m))
            return;
        m.health = Health::Offline;
        // Remembered so that a later change between silence and damaged replies can be noticed.
        m.lastDamaged = damaged;
        if (m_mqtt)
            m_mqtt->setRetained(m.availabilityTopic, QByteArrayLiteral("offline"));
        // A closed port is told by itself, once for all its modules.
        if (m.stretch.total() == m.stretch.portClosed)
            return;
        Say(kWarning, QStringLiteral("%1%2：已 %3 秒，连续 %4 次读取失败（%5）%6")
                          .arg(who(), damaged ? QStringLiteral("应答有误") : QStringLiteral("不再应答"))
                          .arg(m.failingSince.elapsed() / 1000.0, 0, 'f', 1)
                          .arg(m.stretch.total())
                          .arg(StretchText(m.stretch.silent, m.stretch.damaged, m.stretch.portClosed))
                          .arg(m_mqtt ? QStringLiteral("；MQTT 中显示为离线") : QString()));
        return;
    }
    // Offline already: a change of kind is told once.
    if (moduleFault && damaged != m.lastDamaged) {
        m.lastDamaged = damaged;
        Say(kWarning, QStringLiteral("%1现在%2（已 %3 秒没有正常读数，连续 %4 次读取失败）")
                          .arg(who(), damaged ? QStringLiteral("应答有误") : QStringLiteral("不再应答"))
                          .arg(m.failingSince.elapsed() / 1000.0, 0, 'f', 1)
                          .arg(m.stretch.total()));
    }
}

// Tells each module's passing failures in one message and starts its counts over; modules without
// any are skipped.
void Logger::tellPassingFailures()
{
    for (const auto &m : m_modules) {
        if (m->passingStretches == 0)
            continue;
        Say(kNotice, QStringLiteral("%1偶有读取失败：过去约 %2 秒内 %3 次（%4），每次随后即恢复")
                         .arg(who(*m))
                         .arg(kPassingSummaryMs / 1000)
                         .arg(m->passing.total())
                         .arg(StretchText(m->passing.silent, m->passing.damaged, m->passing.portClosed)));
        m->passing = {};
        m->passingStretches = 0;
    }
}

// Sets the zero point of the log's timing; each logDue is in milliseconds from here.
void Logger::startLogClock()
{
    // Every module's first line one period from now, as on a fresh start.
    m_logEpoch.start();
    for (auto &m : m_modules)
        m->logDue = m->config.logMs;
    // Writes nothing at this moment, as the due times lie ahead; it sets the timer for the
    // earliest.
    writeDueLines();
}

// Writes the lines that are due and sets the timer for the next one, so a single timer serves
// modules with different periods. A period of 0 means no log.
void Logger::writeDueLines()
{
    const qint64 now = m_logEpoch.elapsed();
    qint64 next = -1;
    for (auto &m : m_modules) {
        if (m->config.logMs <= 0)
            continue;
        if (m->logDue <= now) {
            writeLine(*m);
            // Counted from the due time, not from now, so delays do not add up. With a period of
            // 10000 ms, a line due at 30000 and written at 30004 is followed by one at 40000. If
            // the timer fires only at 95000, 40000 is past as well and the next is due at 105000.
            m->logDue += m->config.logMs;
            // Behind by a whole period (the machine slept): the next line a
            // period from now, not a burst of the missed ones.
            if (m->logDue <= now)
                m->logDue = now + m->config.logMs;
        }
        if (next < 0 || m->logDue < next)
            next = m->logDue;
    }
    // Each due time is now later than `now`, so the wait is positive. -1 is left when no module
    // keeps a log.
    if (next >= 0)
        m_logClock.start(int(next - now));
    else
        m_logClock.stop();
}

// Writes one line to the module's log from its latest reading. A failure is told once for each
// path and tried again with the next line.
void Logger::writeLine(Module &m)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Made once for each new good reading; a reading already used for the previous line is not
    // turned into text again.
    if (m.last.valid && m.last.outputLine.isEmpty() && m.last.serial > m.serialAtPreviousLine)
        m.last.outputLine = ReplyText(m.last.reply, m.config.channels, m_locale, &m_valueTexts);
    const QString text = LineText(m.last, m.serialAtPreviousLine, m.line->master->port());
    // Has to follow LineText(), which compares the two serials. It moves on even if the write
    // below fails, so a reading counts as used once its line was attempted.
    m.serialAtPreviousLine = m.last.serial;
    // The path is worked out once a day; the folder is made once, and again
    // after a failure (it may have been removed).
    if (now.date() != m.pathDate) {
        m.path = LogPath(m.config, m_dataDir, now.date());
        m.pathDate = now.date();
    }
    const QString path = m.path;
    // Looked at whenever the log is opened, which is again whenever the path
    // no longer names the file held: a link made since the start must not
    // carry the log out of its folder.
    QString failure = m.log.holds(path) ? QString() : LogOutsideFolders(path, m_resolvedDataDir, m_resolvedLogDir);
    // A path outside the allowed folders is handled like a failed write: nothing is written, and
    // it is checked again next time.
    if (failure.isEmpty()) {
        if (m.madeFolder.isEmpty()) {
            m.madeFolder = QFileInfo(path).absolutePath();
            QDir().mkpath(m.madeFolder);
        }
        const qint64 second = now.toSecsSinceEpoch();
        // Modules written within the same second share one time text.
        if (second != m_stampSecond) {
            m_stampSecond = second;
            m_stamp = logfile::TimeStamp(now, m_locale);
        }
        QString record = logfile::LogLine(m_stamp, text);
        // The channels' names and choice ahead of the first line this run writes to a file, and after a change.
        QString header;
        // Also looked at when a header was written before, so that going back to undescribed
        // channels is noticed as a change.
        if (m.config.channelsDescribed() || !m.headerWritten.isEmpty()) {
            header = ChannelComment(m.config);
            if (header != m.headerWritten || path != m.headerPath)
                record.prepend(header + QStringLiteral("\r\n"));
            else
                header.clear();
        }
        failure = logfile::AppendRecord(m.log, path, record);
        // Remembered only once it is in the file, so after a failed write the header goes out with
        // the next line. An empty header here means the file already has it.
        if (failure.isEmpty() && !header.isEmpty()) {
            m.headerWritten = header;
            m.headerPath = path;
        }
    }
    if (failure.isEmpty()) {
        ++m_lines;
        if (!m.failingPath.isEmpty()) {
            Say(kNotice, QStringLiteral("模块 %1 的记录文件 %2 又可以写入了").arg(m.config.name, path));
            m.failingPath.clear();
        }
        return;
    }
    // Makes the next attempt create the folder again.
    m.madeFolder.clear();
    // Compared by path, so a log that moves to a new day's file and still fails is told once more.
    if (m.failingPath == path)
        return;
    m.failingPath = path;
    // A full disk by its name: the write's own error rarely says so.
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    const QString full = storage.isValid() && storage.bytesAvailable() < kFullDiskBytes
        ? QStringLiteral("磁盘已满（%1 上只剩 %2 字节）；").arg(storage.rootPath()).arg(storage.bytesAvailable())
        : QString();
    Say(kErr, QStringLiteral("模块 %1 的数据无法保存到文件 %2：%3%4。路径可用后将自动继续保存。")
                  .arg(m.config.name, path, full, failure));
}

// Ends the logger's work and calls `done` when the farewells are out or their time is up.
void Logger::stop(int timeoutMs, std::function<void()> done)
{
    // Set first: openChanged, openPort() and the retiring callback look at it, so nothing is
    // reopened or started during the shutdown.
    m_stopping = true;
    for (auto &line : m_buses) {
        line->poller->stop();
        line->openRetry.stop();
    }
    m_readyAnyway.stop();
    m_passingSummary.stop();
    m_gatewayListener.reset();
    m_logClock.stop();
    // After all pollers have stopped, so none sends a new request in place of a cancelled one.
    // updateHealth() ignores cancelled reads, so no module is counted as failing here.
    for (auto &line : m_buses)
        line->master->cancelAll();
    // Done once the current connection and any retiring one have said their last words.
    auto remaining = std::make_shared<int>(1 + (m_retiring.isEmpty() ? 0 : 1));
    // The retiring connections count as one together, since m_retiredDone runs only when the last
    // of them has finished. With two retiring and one current connection the count is 2. It is
    // shared because the function is copied into both places.
    auto one = [remaining, done = std::move(done)] {
        if (--*remaining == 0)
            done();
    };
    if (!m_retiring.isEmpty())
        m_retiredDone = one;
    if (!m_mqtt) {
        // Counted from the event loop, so without a connection `done` does not run before stop()
        // has returned.
        QTimer::singleShot(0, this, one);
        return;
    }
    // The logger's own topics are passed as kept, so nothing is emptied: alarms and discovery
    // entries stay on the broker and only the availability topics turn to "offline".
    m_mqtt->stop(Farewell(m_config, RetainedTopics(m_config)), timeoutMs, one);
}

} // namespace logger

namespace logger {

// Puts a configuration into words, one text per line, without opening a port or a connection. It
// needs no Logger; only the port map and, for network lines, the transports' module are looked at.
QStringList Describe(const Config &config, const QString &dataDir)
{
    QStringList out;
    out << QStringLiteral("数据目录：%1").arg(dataDir);
    PortMap ports(dataDir);
    ports.Refresh();
    for (const BusConfig &b : config.busList()) {
        const QString head = b.name.isEmpty() ? QString() : QStringLiteral("线路 %1：").arg(b.name);
        if (!b.gateway.isEmpty()) {
            out << QStringLiteral("%1网关：登记包“%2”，连入 %3:%4；应答超时 %5 ms")
                       .arg(head, gateway::PacketText(b.gateway), config.gateways.address)
                       .arg(config.gateways.port)
                       .arg(b.replyMs);
        } else if (IsNetworkEndpoint(b.port)) {
            out << QStringLiteral("%1网络端口：%2；应答超时 %3 ms").arg(head, b.port).arg(b.replyMs);
            if (const QString problem = NetworkModuleProblem(); !problem.isEmpty())
                out << QStringLiteral("%1无法连接：%2").arg(head, problem);
        } else {
            // Follows OpenLine(): a configured number wins, then one found in the map, and 0 means
            // the device is opened by its path.
            const int number = b.portNumber != 0 ? b.portNumber : PortNumberOf(ports, b.port);
            QString device;
            if (number == 0) {
                const QString path = QFileInfo(b.port).canonicalFilePath();
                device = path.isEmpty() ? QStringLiteral("现在未接入") : QStringLiteral("现为 %1").arg(path);
            } else {
                // Tells apart a number without any device, a device present now, and one known but
                // unplugged, whose path is still shown.
                const PortTarget t = ports.Resolve(number);
                device = t.source == PortTarget::Source::None ? QStringLiteral("现在没有设备")
                    : t.present                              ? QStringLiteral("现为 %1").arg(t.path)
                                                             : QStringLiteral("%1，现在未接入").arg(t.path);
            }
            out << QStringLiteral("%1串口：%2（%3），%4 波特，8 数据位，无校验，1 停止位；应答超时 %5 ms")
                       .arg(head, b.port, device)
                       .arg(b.baud)
                       .arg(b.replyMs);
        }
        // Gathers this line's modules only, since load and overload are worked out for each line
        // by itself.
        QList<PollTarget> targets;
        for (const ModuleConfig &m : config.modules) {
            if (m.bus != b.name)
                continue;
            targets.append({m.name, m.station, m.pollMs});
            // A daily log is shown with today's file; one without daily files has its path worked
            // out with a null date.
            QString log;
            if (m.logMs == 0)
                log = QStringLiteral("不写记录文件");
            else if (m.daily)
                log = QStringLiteral("每 %1 秒记录一行，每天一个文件：%2")
                          .arg(m.logMs / 1000.0)
                          .arg(LogPath(m, dataDir, QDate::currentDate()));
            else
                log = QStringLiteral("每 %1 秒记录一行到 %2").arg(m.logMs / 1000.0).arg(LogPath(m, dataDir, QDate()));
            out << QStringLiteral("模块 %1：站号 %2，每 %3 ms 读取通道 1-8（功能码 3，寄存器 0-7）；%4")
                       .arg(m.name)
                       .arg(m.station)
                       .arg(m.pollMs)
                       .arg(log);
            if (m.channelsDescribed()) {
                QStringList names;
                for (int ch = 1; ch <= kChannels; ++ch)
                    if (m.chosen(ch))
                        names << QStringLiteral("%1#=%2").arg(ch).arg(m.channelName(ch));
                out << QStringLiteral("  记录和发布通道 %1：%2").arg(ChannelListText(m.channels), names.join(QLatin1Char(' ')));
            }
            if (const QString alarms = DescribeAlarms(m.alarm); !alarms.isEmpty())
                out << QStringLiteral("  %1（记入 %2）").arg(alarms, QDir(dataDir).filePath(kAlarmFile));
        }
        const double demand = DemandPerSecond(targets);
        // Reads per second times milliseconds per read gives the busy milliseconds in each 1000,
        // and dividing by 10 makes that a percentage: 2 reads of 30 ms are 60 ms, or 6%.
        out << QStringLiteral("%1总线负载：每秒 %2 次读取，每次约 %3 ms，约占线路的 %4%（模块都应答时）")
                   .arg(head)
                   .arg(demand, 0, 'f', 2)
                   .arg(ReadCostMs(b.baud), 0, 'f', 1)
                   .arg(demand * ReadCostMs(b.baud) / 10.0, 0, 'f', 1);
        if (const QString overload = OverloadEstimate(targets, b.baud); !overload.isEmpty())
            out << head + overload;
        // Puts the rule of Logger::offlineAfterMs() into words. The 30 seconds and 3 periods are
        // written out here, so a change there has to be made here too.
        out << (b.offlineAfterMs > 0
                    ? QStringLiteral("%1模块连续读取失败 %2 秒后视为离线（日志警告，MQTT 可用性 offline）").arg(head).arg(b.offlineAfterMs / 1000.0)
                    : QStringLiteral("%1模块连续读取失败 30 秒（或 3 个读取周期，取较长者）后视为离线（日志警告，MQTT 可用性 offline）").arg(head));
    }
    if (config.gateways.enabled())
        out << QStringLiteral("网关：在 %1:%2 上等待连入，先发登记包（%3 秒内，最多 %4 字节，以换行或停顿结束）%5；登记包不认识的连接被拒绝")
                   .arg(config.gateways.address)
                   .arg(config.gateways.port)
                   .arg(GatewayListener::kRegistrationMs / 1000)
                   .arg(gateway::kMaxRegistrationBytes)
                   .arg(config.gateways.heartbeat.isEmpty()
                            ? QStringLiteral("；心跳包：登记包本身")
                            : QStringLiteral("；心跳包：“%1”或登记包本身").arg(gateway::PacketText(config.gateways.heartbeat)));
    if (config.gateways.enabled())
        if (const QString problem = NetworkModuleProblem(); !problem.isEmpty())
            out << QStringLiteral("网关：无法等待连入：%1").arg(problem);
    out << (config.metrics.enabled()
                ? QStringLiteral("指标：Prometheus 可从 http://%1/metrics 读取").arg(config.metrics.listen)
                : QStringLiteral("指标：不提供（没有 [metrics] 组的 listen）"));
    const MqttConfig &q = config.mqtt;
    // Ends the description here, so anything added below this point is shown only when MQTT is in
    // use.
    if (!q.enabled()) {
        out << QStringLiteral("MQTT：不发布（没有 [mqtt] 组或没有 host）");
        return out;
    }
    // The CA file is what decides between TLS and an unencrypted connection in this text.
    QString security = q.caFile.isEmpty() ? QStringLiteral("不加密") : QStringLiteral("TLS，CA 文件 %1").arg(q.caFile);
    if (!q.user.isEmpty())
        security += QStringLiteral("；用户 %1，%2").arg(q.user, q.passwordFile.isEmpty()
                                                                   ? QStringLiteral("无密码")
                                                                   : QStringLiteral("密码取自 %1").arg(q.passwordFile));
    out << QStringLiteral("MQTT：发布到 %1:%2（%3），客户端标识 %4，QoS 1，断线时最多缓存 %5 条读数")
               .arg(q.host)
               .arg(q.port)
               .arg(security, q.clientId)
               .arg(q.queue);
    out << QStringLiteral("  %1（保留：online；遗嘱 offline）").arg(LoggerAvailabilityTopic(q));
    for (const ModuleConfig &m : config.modules) {
        out << QStringLiteral("  %1（每次读取一条 JSON）").arg(StateTopic(q, m.name));
        out << QStringLiteral("  %1（保留：online/offline）").arg(ModuleAvailabilityTopic(q, m.name));
        // One entry stands for the module's channels up to 8, whichever of them are chosen.
        if (q.discovery)
            out << QStringLiteral("  %1 … ch8/config（保留：Home Assistant 发现）")
                       .arg(DiscoveryTopic(q, m.name, 1));
    }
    return out;
}

} // namespace logger

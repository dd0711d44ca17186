#include "logger/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>

#include "Version.h"
#include "acquisition/LogFile.h"
#include "bus/BusMaster.h"
#include "link/OpenFailure.h"
#include "link/PortMap.h"
#include "link/SerialLink.h"
#include "logger/Journal.h"
#include "logger/Metrics.h"
#include "logger/MqttPublisher.h"

namespace logger {

int PortNumberOf(const PortMap &ports, const QString &devicePath)
{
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

Password ReadPassword(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("无法读取密码文件 %1：%2").arg(path, file.errorString())};
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    Password p{QString::fromUtf8(line), {}};
    line.fill('\0');
    return p;
}

Logger::Logger(const QString &dataDir, QObject *parent) : QObject(parent), m_dataDir(dataDir)
{
    m_link = std::make_unique<SerialLink>(dataDir);
    m_master = std::make_unique<bus::BusMaster>(m_link.get());
    m_poller = std::make_unique<Poller>(m_master.get());
    m_alarms = std::make_unique<AlarmWatch>(dataDir);
    m_metrics = std::make_unique<Metrics>(this);
    connect(m_poller.get(), &Poller::reading, this, &Logger::onReading);
    connect(m_poller.get(), &Poller::overloaded, this, [this](double demand, double achieved) {
        // Said once: not again when the configuration already promised it.
        if (m_overloadTold)
            return;
        m_overloadTold = true;
        Say(kWarning, OverloadText(demand, achieved, int(m_config.modules.size()), m_config.baud));
    });
    m_openRetry.setInterval(kOpenRetryMs);
    connect(&m_openRetry, &QTimer::timeout, this, &Logger::openPort);
    m_readyAnyway.setSingleShot(true);
    connect(&m_readyAnyway, &QTimer::timeout, this, [this] {
        Say(kWarning, QStringLiteral("串口 %1 仍未打开，先开始运行；打开前的记录行没有温度").arg(m_config.port));
        announceReady();
    });
    connect(m_link.get(), &SerialLink::openChanged, this, [this](bool open) {
        if (open) {
            m_openRetry.stop();
            m_openProblemTold.clear();
            Say(kInfo, QStringLiteral("串口 %1 已打开（%2 波特）").arg(portText()).arg(m_config.baud));
            announceReady();
        } else if (!m_stopping && !m_link->Recovering()) {
            m_openRetry.start();
        }
    });
    m_passingSummary.setSingleShot(true);
    connect(&m_passingSummary, &QTimer::timeout, this, &Logger::tellPassingFailures);
    connect(m_link.get(), &SerialLink::deviceLost, this, [this] {
        Say(kWarning, QStringLiteral("串口 %1 的设备已断开；等它重新接入，其间的记录行没有温度").arg(m_config.port));
    });
    connect(m_link.get(), &SerialLink::deviceRestored, this,
            [this] { Say(kNotice, QStringLiteral("串口设备已重新接入：%1").arg(portText())); });
}

Logger::~Logger()
{
    m_poller->stop();
    m_mqtt.reset();
    qDeleteAll(m_retiring);
}

QString Logger::portText() const
{
    if (m_link->PortOpen() && m_link->CommPort() == 0)
        return m_link->DevicePath(0);
    if (m_link->PortOpen())
        return QStringLiteral("COM%1 (%2)").arg(m_link->CommPort()).arg(m_link->DevicePath(m_link->CommPort()));
    return m_config.port;
}

namespace {
// Readings carry the prefix in their topics: they can go to the new
// connection only when it publishes to the same place.
bool SameDestination(const MqttConfig &a, const MqttConfig &b)
{
    return a.host == b.host && a.port == b.port && a.prefix == b.prefix;
}

// What a logger with `config` keeps retained on its broker.
QSet<QString> RetainedTopics(const Config &config)
{
    QSet<QString> topics{LoggerAvailabilityTopic(config.mqtt)};
    for (const ModuleConfig &m : config.modules) {
        topics.insert(ModuleAvailabilityTopic(config.mqtt, m.name));
        if (config.mqtt.discovery)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch)
                topics.insert(DiscoveryTopic(config.mqtt, m.name, ch));
    }
    return topics;
}

// The last messages of a connection with `config`: its availability topics
// "offline", and what is not in `kept` (the topics a successor publishes on
// the same broker) emptied. The logger's own availability goes last.
QList<MqttPublisher::Message> Farewell(const Config &config, const QSet<QString> &kept)
{
    QList<MqttPublisher::Message> last;
    auto availability = [&](const QString &topic) {
        if (kept.contains(topic)) {
            last.append({topic, QByteArrayLiteral("offline"), true, false});
        } else {
            last.append({topic, QByteArrayLiteral("offline"), false, false});
            last.append({topic, QByteArray(), true, false});
        }
    };
    for (const ModuleConfig &m : config.modules) {
        availability(ModuleAvailabilityTopic(config.mqtt, m.name));
        if (config.mqtt.discovery)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch)
                if (const QString topic = DiscoveryTopic(config.mqtt, m.name, ch); !kept.contains(topic))
                    last.append({topic, QByteArray(), true, false});
    }
    availability(LoggerAvailabilityTopic(config.mqtt));
    return last;
}

constexpr int kFarewellMs = 3000;
constexpr int kPassingSummaryMs = 60000;
} // namespace

void Logger::apply(const Config &config, const QString &password)
{
    const bool lineChanged =
        !m_applied || config.port != m_config.port || config.baud != m_config.baud;
    const bool mqttChanged = !m_applied || !(config.mqtt == m_config.mqtt) || password != m_password;
    const Config previous = m_config;
    const bool hadConfig = m_applied;
    m_config = config;
    m_applied = true;

    // The modules: a module kept by name and station keeps its latest reading and its health.
    std::vector<std::unique_ptr<Module>> old;
    old.swap(m_modules);
    QList<PollTarget> targets;
    for (const ModuleConfig &mc : config.modules) {
        auto module = std::make_unique<Module>();
        for (auto &before : old)
            if (before && before->config.name == mc.name && before->config.station == mc.station) {
                module->last = before->last;
                module->serialAtPreviousLine = before->serialAtPreviousLine;
                module->health = before->health;
                module->failingSince = before->failingSince;
                module->stretch = before->stretch;
                module->lastDamaged = before->lastDamaged;
                module->passing = before->passing;
                module->passingStretches = before->passingStretches;
            }
        module->config = mc;
        module->stateTopic = StateTopic(config.mqtt, mc.name);
        module->availabilityTopic = ModuleAvailabilityTopic(config.mqtt, mc.name);
        Module *m = module.get();
        if (mc.logMs > 0) {
            m->logTimer.setInterval(mc.logMs);
            m->logTimer.setTimerType(Qt::PreciseTimer);
            connect(&m->logTimer, &QTimer::timeout, this, [this, m] { writeLine(*m); });
        }
        targets.append({mc.name, mc.station, mc.pollMs});
        m_modules.push_back(std::move(module));
    }
    m_poller->setTargets(targets, config.replyMs, m_locale);
    m_alarms->setModules(config.modules); // states kept by module name

    if (lineChanged) {
        m_openRetry.stop();
        if (m_link->PortOpen())
            m_link->setPortOpen(false);
        openPort();
    }
    const QString estimate = OverloadEstimate(targets, config.baud);
    m_overloadTold = !estimate.isEmpty();
    if (m_overloadTold)
        Say(kWarning, estimate);

    if (mqttChanged) {
        replaceMqtt(previous, config, password);
    } else if (m_mqtt && hadConfig) {
        // Removed modules leave the broker: shown offline to whoever listens, then nothing retained.
        const QSet<QString> now = RetainedTopics(config);
        for (const QString &topic : RetainedTopics(previous)) {
            if (now.contains(topic))
                continue;
            const bool availability = topic.endsWith(QLatin1String("/availability"));
            m_mqtt->clearRetained(topic, availability ? QByteArrayLiteral("offline") : QByteArray());
        }
    }
    publishRetained();
    m_alarms->setMqtt(m_mqtt.get(), config.mqtt, QStringLiteral(TQ7140K_VERSION));
    m_metrics->setConfig(config.metrics);

    for (auto &m : m_modules)
        if (m->config.logMs > 0)
            m->logTimer.start();
    if (!m_poller->running())
        m_poller->start();
    if (!m_ready && !m_link->PortOpen() && !m_readyAnyway.isActive())
        m_readyAnyway.start(kReadyWithoutPortMs);
}

void Logger::publishRetained()
{
    if (!m_mqtt)
        return;
    for (const auto &m : m_modules) {
        if (m_config.mqtt.discovery)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch)
                m_mqtt->setRetained(DiscoveryTopic(m_config.mqtt, m->config.name, ch),
                                    DiscoveryJson(m_config.mqtt, m->config, ch, QStringLiteral(TQ7140K_VERSION)));
        if (m->health == Health::Answering || m->health == Health::Failing)
            m_mqtt->setRetained(m->availabilityTopic, QByteArrayLiteral("online"));
        else if (m->health == Health::Offline)
            m_mqtt->setRetained(m->availabilityTopic, QByteArrayLiteral("offline"));
    }
}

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
        const qsizetype waiting = old->queued();
        if (m_mqtt) {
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
        const QList<MqttPublisher::Message> last = Farewell(previous, sameBroker ? RetainedTopics(config) : QSet<QString>());
        MqttPublisher *retiring = old.release();
        m_retiring.append(retiring);
        retiring->stop(last, kFarewellMs, [this, retiring] {
            m_retiring.removeAll(retiring);
            retiring->deleteLater();
            if (!m_retiring.isEmpty())
                return;
            if (m_retiredDone) {
                auto done = std::move(m_retiredDone);
                m_retiredDone = nullptr;
                done();
            } else if (!m_stopping) {
                startMqtt();
            }
        });
    }
    if (m_retiring.isEmpty())
        startMqtt();
}

void Logger::startMqtt()
{
    if (!m_mqtt || m_mqttStarted)
        return;
    m_mqttStarted = true;
    m_mqtt->start();
}

void Logger::openPort()
{
    if (m_stopping || m_link->PortOpen() || m_link->Recovering())
        return;
    int number = m_config.portNumber;
    QString problem;
    if (number == 0) {
        PortMap ports(m_dataDir);
        ports.Refresh();
        number = PortNumberOf(ports, m_config.port);
    }
    // A device path no port number stands for (a built-in UART, a
    // pseudo-terminal) is opened by its path.
    if (number != 0)
        m_link->setCommPort(number);
    else
        m_link->setDevicePath(m_config.port);
    m_link->setSettings(QStringLiteral("%1,N,8,1").arg(m_config.baud));
    if (m_link->setPortOpen(true))
        return;
    problem = OpenFailureText(m_link->LastFailure());
    if (problem.isEmpty())
        problem = m_link->LastError();
    // Told once per cause; tried again every few seconds.
    if (problem != m_openProblemTold) {
        m_openProblemTold = problem;
        Say(kWarning, QStringLiteral("串口 %1 无法打开：%2；每 %3 秒重试")
                          .arg(m_config.port, problem)
                          .arg(kOpenRetryMs / 1000));
    }
    m_openRetry.start();
}

void Logger::announceReady()
{
    m_readyAnyway.stop();
    if (m_ready)
        return;
    m_ready = true;
    emit ready();
}

void Logger::onReading(const Reading &reading)
{
    if (reading.module < 0 || reading.module >= static_cast<int>(m_modules.size()))
        return;
    Module &m = *m_modules[static_cast<std::size_t>(reading.module)];
    m.last = {reading.serial, reading.valid, reading.result.port, reading.outputLine};
    updateHealth(m, reading);
    m_alarms->judge(reading.module, reading.result.time,
                    reading.valid ? reading.celsius : message::temperature_read::Celsius{});
    m_metrics->onReading(reading);
    if (!m_mqtt)
        return;
    m_mqtt->publish(m.stateTopic, StateJson(reading.result.time, m.config.station,
                                            reading.valid ? reading.celsius : message::temperature_read::Celsius{}));
}

int Logger::offlineAfterMs(const Module &m) const
{
    if (m_config.offlineAfterMs > 0)
        return m_config.offlineAfterMs;
    return std::max(kOfflineAfterMs, 3 * m.config.pollMs);
}

namespace {
QString StretchText(int silent, int damaged, int portClosed)
{
    QStringList parts;
    if (silent)
        parts << QStringLiteral("没有应答 %1 次").arg(silent);
    if (damaged)
        parts << QStringLiteral("应答有误 %1 次").arg(damaged);
    if (portClosed)
        parts << QStringLiteral("串口未打开 %1 次").arg(portClosed);
    return parts.join(QStringLiteral("，"));
}
} // namespace

void Logger::updateHealth(Module &m, const Reading &reading)
{
    const bus::Outcome outcome = reading.result.outcome;
    if (outcome == bus::Outcome::Cancelled)
        return; // a port change or a reload: nothing the module did
    auto who = [&m] { return QStringLiteral("模块 %1（站号 %2）").arg(m.config.name).arg(m.config.station); };
    if (reading.valid) {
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
            if (!m_passingSummary.isActive())
                m_passingSummary.start(kPassingSummaryMs);
        }
        if (m.health != Health::Answering && m_mqtt)
            m_mqtt->setRetained(m.availabilityTopic, QByteArrayLiteral("online"));
        m.health = Health::Answering;
        m.stretch = {};
        return;
    }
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
        if (m.failingSince.elapsed() < offlineAfterMs(m))
            return;
        m.health = Health::Offline;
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

void Logger::tellPassingFailures()
{
    for (const auto &m : m_modules) {
        if (m->passingStretches == 0)
            continue;
        Say(kNotice, QStringLiteral("模块 %1（站号 %2）偶有读取失败：过去约 %3 秒内 %4 次（%5），每次随后即恢复")
                         .arg(m->config.name)
                         .arg(m->config.station)
                         .arg(kPassingSummaryMs / 1000)
                         .arg(m->passing.total())
                         .arg(StretchText(m->passing.silent, m->passing.damaged, m->passing.portClosed)));
        m->passing = {};
        m->passingStretches = 0;
    }
}

void Logger::writeLine(Module &m)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = LineText(m.last, m.serialAtPreviousLine, m_master->port());
    m.serialAtPreviousLine = m.last.serial;
    // The path is worked out once a day; the folder is made once, and again
    // after a failure (it may have been removed).
    if (now.date() != m.pathDate) {
        m.path = LogPath(m.config, m_dataDir, now.date());
        m.pathDate = now.date();
    }
    const QString path = m.path;
    // Looked at for every line: a link made since the start must not carry the log out of its folder.
    QString failure = LogOutsideProblem(path, m_dataDir, m_config.logDir);
    if (failure.isEmpty()) {
        if (m.madeFolder.isEmpty()) {
            m.madeFolder = QFileInfo(path).absolutePath();
            QDir().mkpath(m.madeFolder);
        }
        failure = logfile::AppendRecord(path, logfile::LogLine(logfile::TimeStamp(now, m_locale), text));
    }
    if (failure.isEmpty()) {
        ++m_lines;
        if (!m.failingPath.isEmpty()) {
            Say(kNotice, QStringLiteral("模块 %1 的记录文件 %2 又可以写入了").arg(m.config.name, path));
            m.failingPath.clear();
        }
        return;
    }
    m.madeFolder.clear();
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

void Logger::stop(int timeoutMs, std::function<void()> done)
{
    m_stopping = true;
    m_poller->stop();
    m_openRetry.stop();
    m_readyAnyway.stop();
    m_passingSummary.stop();
    for (auto &m : m_modules)
        m->logTimer.stop();
    m_master->cancelAll();
    // Done once the current connection and any retiring one have said their last words.
    auto remaining = std::make_shared<int>(1 + (m_retiring.isEmpty() ? 0 : 1));
    auto one = [remaining, done = std::move(done)] {
        if (--*remaining == 0)
            done();
    };
    if (!m_retiring.isEmpty())
        m_retiredDone = one;
    if (!m_mqtt) {
        QTimer::singleShot(0, this, one);
        return;
    }
    m_mqtt->stop(Farewell(m_config, RetainedTopics(m_config)), timeoutMs, one);
}

} // namespace logger

namespace logger {

QStringList Describe(const Config &config, const QString &dataDir)
{
    QStringList out;
    out << QStringLiteral("数据目录：%1").arg(dataDir);
    PortMap ports(dataDir);
    ports.Refresh();
    const int number = config.portNumber != 0 ? config.portNumber : PortNumberOf(ports, config.port);
    QString device;
    if (number == 0) {
        const QString path = QFileInfo(config.port).canonicalFilePath();
        device = path.isEmpty() ? QStringLiteral("现在未接入") : QStringLiteral("现为 %1").arg(path);
    } else {
        const PortTarget t = ports.Resolve(number);
        device = t.source == PortTarget::Source::None ? QStringLiteral("现在没有设备")
            : t.present                              ? QStringLiteral("现为 %1").arg(t.path)
                                                     : QStringLiteral("%1，现在未接入").arg(t.path);
    }
    out << QStringLiteral("串口：%1（%2），%3 波特，8 数据位，无校验，1 停止位；应答超时 %4 ms")
               .arg(config.port, device)
               .arg(config.baud)
               .arg(config.replyMs);
    QList<PollTarget> targets;
    for (const ModuleConfig &m : config.modules) {
        targets.append({m.name, m.station, m.pollMs});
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
        if (const QString alarms = DescribeAlarms(m.alarm); !alarms.isEmpty())
            out << QStringLiteral("  %1（记入 %2）").arg(alarms, QDir(dataDir).filePath(kAlarmFile));
    }
    const double demand = DemandPerSecond(targets);
    out << QStringLiteral("总线负载：每秒 %1 次读取，每次约 %2 ms，约占线路的 %3%（模块都应答时）")
               .arg(demand, 0, 'f', 2)
               .arg(ReadCostMs(config.baud), 0, 'f', 1)
               .arg(demand * ReadCostMs(config.baud) / 10.0, 0, 'f', 1);
    if (const QString overload = OverloadEstimate(targets, config.baud); !overload.isEmpty())
        out << overload;
    out << (config.offlineAfterMs > 0
                ? QStringLiteral("模块连续读取失败 %1 秒后视为离线（日志警告，MQTT 可用性 offline）").arg(config.offlineAfterMs / 1000.0)
                : QStringLiteral("模块连续读取失败 30 秒（或 3 个读取周期，取较长者）后视为离线（日志警告，MQTT 可用性 offline）"));
    out << (config.metrics.enabled()
                ? QStringLiteral("指标：Prometheus 可从 http://%1/metrics 读取").arg(config.metrics.listen)
                : QStringLiteral("指标：不提供（没有 [metrics] 组的 listen）"));
    const MqttConfig &q = config.mqtt;
    if (!q.enabled()) {
        out << QStringLiteral("MQTT：不发布（没有 [mqtt] 组或没有 host）");
        return out;
    }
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
        if (q.discovery)
            out << QStringLiteral("  %1 … ch8/config（保留：Home Assistant 发现）")
                       .arg(DiscoveryTopic(q, m.name, 1));
    }
    return out;
}

} // namespace logger

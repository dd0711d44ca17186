#include "logger/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
}

QString Logger::portText() const
{
    if (m_link->PortOpen() && m_link->CommPort() == 0)
        return m_link->DevicePath(0);
    if (m_link->PortOpen())
        return QStringLiteral("COM%1 (%2)").arg(m_link->CommPort()).arg(m_link->DevicePath(m_link->CommPort()));
    return m_config.port;
}

void Logger::apply(const Config &config, const QString &password)
{
    const bool lineChanged =
        !m_applied || config.port != m_config.port || config.baud != m_config.baud;
    const bool mqttChanged = !m_applied || !(config.mqtt == m_config.mqtt) || password != m_password;
    m_config = config;
    m_applied = true;

    // The modules: a module kept by name and station keeps its latest reading.
    std::vector<std::unique_ptr<Module>> old;
    old.swap(m_modules);
    QList<PollTarget> targets;
    for (const ModuleConfig &mc : config.modules) {
        auto module = std::make_unique<Module>();
        for (auto &before : old)
            if (before && before->config.name == mc.name && before->config.station == mc.station) {
                module->last = before->last;
                module->serialAtPreviousLine = before->serialAtPreviousLine;
            }
        module->config = mc;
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

    if (mqttChanged)
        setUpMqtt(config.mqtt, password);
    if (m_mqtt && config.mqtt.discovery) {
        for (const ModuleConfig &mc : config.modules)
            for (int ch = 1; ch <= acquisition::kBoxes; ++ch)
                m_mqtt->setRetained(DiscoveryTopic(config.mqtt, mc.name, ch),
                                    DiscoveryJson(config.mqtt, mc, ch, QStringLiteral(TQ7140K_VERSION)));
    }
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

void Logger::setUpMqtt(const MqttConfig &config, const QString &password)
{
    m_password = password;
    m_mqtt.reset();
    if (!config.enabled())
        return;
    m_mqtt = std::make_unique<MqttPublisher>(config, password);
    connect(m_mqtt.get(), &MqttPublisher::notice, this, [](int priority, const QString &text) { Say(priority, text); });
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
    m_alarms->judge(reading.module, reading.result.time,
                    reading.valid ? reading.celsius : message::temperature_read::Celsius{});
    m_metrics->onReading(reading);
    if (!m_mqtt)
        return;
    const MqttConfig &q = m_config.mqtt;
    m_mqtt->publish(StateTopic(q, m.config.name),
                    StateJson(reading.result.time, m.config.station,
                              reading.valid ? reading.celsius : message::temperature_read::Celsius{}));
    m_mqtt->setRetained(ModuleAvailabilityTopic(q, m.config.name),
                        reading.valid ? QByteArrayLiteral("online") : QByteArrayLiteral("offline"));
}

void Logger::writeLine(Module &m)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = LineText(m.last, m.serialAtPreviousLine, m_master->port());
    m.serialAtPreviousLine = m.last.serial;
    const QString path = LogPath(m.config, m_dataDir, now.date());
    // Looked at for every line: a link made since the start must not carry the log out of its folder.
    QString failure = LogOutsideProblem(path, m_dataDir, m_config.logDir);
    if (failure.isEmpty()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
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
    if (m.failingPath == path)
        return;
    m.failingPath = path;
    Say(kErr, QStringLiteral("模块 %1 的数据无法保存到文件 %2：%3。路径可用后将自动继续保存。")
                  .arg(m.config.name, path, failure));
}

void Logger::stop(int timeoutMs, std::function<void()> done)
{
    m_stopping = true;
    m_poller->stop();
    m_openRetry.stop();
    m_readyAnyway.stop();
    for (auto &m : m_modules)
        m->logTimer.stop();
    m_master->cancelAll();
    if (!m_mqtt) {
        done();
        return;
    }
    QMap<QString, QByteArray> offline;
    for (const auto &m : m_modules)
        offline.insert(ModuleAvailabilityTopic(m_config.mqtt, m->config.name), QByteArrayLiteral("offline"));
    m_mqtt->stop(offline, timeoutMs, std::move(done));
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

#include "logger/MqttPublisher.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>

#include "logger/Journal.h"
#include "logger/Records.h"

namespace logger {

namespace {
void InitLibrary()
{
    static const bool initialised = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(initialised);
}

QString Why(int rc) { return QString::fromLocal8Bit(mosquitto_strerror(rc)); }

QString Refusal(int rc)
{
    switch (rc) {
    case 1: return QStringLiteral("服务器不支持该协议版本");
    case 2: return QStringLiteral("客户端标识被拒绝");
    case 3: return QStringLiteral("服务器暂不可用");
    case 4: return QStringLiteral("用户名或密码错误");
    case 5: return QStringLiteral("未获授权");
    default: return QString::fromLocal8Bit(mosquitto_connack_string(rc));
    }
}
} // namespace

MqttPublisher::MqttPublisher(const MqttConfig &config, const QString &password, QObject *parent)
    : QObject(parent), m_config(config), m_password(password.toUtf8())
{
    InitLibrary();
    m_housekeeping.setInterval(1000);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttPublisher::onHousekeeping);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttPublisher::connectNow);
    m_stopTimer.setSingleShot(true);
    connect(&m_stopTimer, &QTimer::timeout, this, &MqttPublisher::finishStop);
}

MqttPublisher::~MqttPublisher()
{
    teardown();
    m_password.fill('\0');
}

void MqttPublisher::start()
{
    m_retained.insert(LoggerAvailabilityTopic(m_config), QByteArrayLiteral("online"));
    m_housekeeping.start();
    connectNow();
}

void MqttPublisher::connectNow()
{
    teardown();
    if (m_stopping)
        return;
    m_client = mosquitto_new(m_config.clientId.toUtf8().constData(), true, this);
    if (!m_client) {
        lost(QStringLiteral("无法创建 MQTT 客户端"));
        return;
    }
    mosquitto_connect_callback_set(m_client, &MqttPublisher::onConnectCallback);
    mosquitto_publish_callback_set(m_client, &MqttPublisher::onPublishCallback);
    mosquitto_disconnect_callback_set(m_client, &MqttPublisher::onDisconnectCallback);
    mosquitto_max_inflight_messages_set(m_client, kInFlight);
    const QByteArray will = LoggerAvailabilityTopic(m_config).toUtf8();
    mosquitto_will_set(m_client, will.constData(), 7, "offline", 1, true);
    if (!m_config.user.isEmpty())
        mosquitto_username_pw_set(m_client, m_config.user.toUtf8().constData(),
                                  m_password.isEmpty() ? nullptr : m_password.constData());
    if (!m_config.caFile.isEmpty()) {
        const int rc = mosquitto_tls_set(m_client, QFile::encodeName(m_config.caFile).constData(), nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(QStringLiteral("TLS 设置失败（CA 文件 %1）：%2").arg(m_config.caFile, Why(rc)));
            return;
        }
    }
    m_connecting.start();
    const int rc = mosquitto_connect_async(m_client, m_config.host.toUtf8().constData(), m_config.port,
                                           m_config.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(QStringLiteral("无法连接 MQTT 服务器 %1:%2：%3")
                 .arg(m_config.host)
                 .arg(m_config.port)
                 .arg(rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : Why(rc)));
        return;
    }
    m_socket = mosquitto_socket(m_client);
    if (m_socket < 0) {
        lost(QStringLiteral("无法连接 MQTT 服务器 %1:%2").arg(m_config.host).arg(m_config.port));
        return;
    }
    m_read = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &MqttPublisher::onReadable);
    m_write = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    connect(m_write, &QSocketNotifier::activated, this, &MqttPublisher::onWritable);
    updateWrite();
}

void MqttPublisher::teardown()
{
    delete m_read;
    m_read = nullptr;
    delete m_write;
    m_write = nullptr;
    m_socket = -1;
    if (m_client) {
        mosquitto_destroy(m_client);
        m_client = nullptr;
    }
    // What the broker has not acknowledged goes again, first, on the next connection.
    for (auto it = m_inFlight.rbegin(); it != m_inFlight.rend(); ++it)
        m_queue.push_front(std::move(it->second));
    m_inFlight.clear();
    m_stopMids.clear();
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
}

void MqttPublisher::lost(const QString &why)
{
    // Called from inside the library's callbacks too: the client is only
    // destroyed once control is back in the event loop.
    if (m_lostPending)
        return;
    m_lostPending = true;
    // The library may have closed the socket already: nothing may watch it now.
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
    const bool wasConnected = m_connected;
    QTimer::singleShot(0, this, [this, why, wasConnected] {
        m_lostPending = false;
        teardown();
        if (m_stopping) {
            finishStop();
            return;
        }
        emit notice(wasConnected ? kWarning : kNotice,
                    QStringLiteral("%1；%2 秒后重试（队列中 %3 条）").arg(why).arg(m_retryMs / 1000).arg(queued()));
        m_retry.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, kLastRetryMs);
    });
}

void MqttPublisher::onReadable()
{
    if (!m_client || m_lostPending)
        return;
    const int rc = mosquitto_loop_read(m_client, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(m_connected ? QStringLiteral("与 MQTT 服务器的连接已断开（%1）").arg(Why(rc))
                         : QStringLiteral("无法连接 MQTT 服务器 %1:%2（%3）").arg(m_config.host).arg(m_config.port).arg(Why(rc)));
        return;
    }
    updateWrite();
}

void MqttPublisher::onWritable()
{
    if (!m_client || m_lostPending)
        return;
    const int rc = mosquitto_loop_write(m_client, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(m_connected ? QStringLiteral("与 MQTT 服务器的连接已断开（%1）").arg(Why(rc))
                         : QStringLiteral("无法连接 MQTT 服务器 %1:%2（%3）").arg(m_config.host).arg(m_config.port).arg(Why(rc)));
        return;
    }
    updateWrite();
}

void MqttPublisher::onHousekeeping()
{
    if (m_dropped > m_droppedTold) {
        emit notice(kWarning, QStringLiteral("MQTT 队列已满（%1 条）：共丢弃 %2 条最早的读数")
                                  .arg(m_config.queue)
                                  .arg(m_dropped));
        m_droppedTold = m_dropped;
    }
    if (!m_client || m_lostPending)
        return;
    if (!m_connected && m_connecting.elapsed() > kConnectTimeoutMs) {
        lost(QStringLiteral("MQTT 服务器 %1:%2 在 %3 秒内没有应答连接")
                 .arg(m_config.host)
                 .arg(m_config.port)
                 .arg(kConnectTimeoutMs / 1000));
        return;
    }
    const int rc = mosquitto_loop_misc(m_client);
    // A keep-alive that went unanswered closes the socket inside the library.
    if ((rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) || mosquitto_socket(m_client) != m_socket) {
        lost(QStringLiteral("与 MQTT 服务器的连接已断开（保活超时）"));
        return;
    }
    updateWrite();
}

void MqttPublisher::updateWrite()
{
    if (m_write && m_client && !m_lostPending)
        m_write->setEnabled(mosquitto_want_write(m_client));
}

bool MqttPublisher::send(const QString &topic, const QByteArray &payload, bool retain, int *mid)
{
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_publish(m_client, mid, t.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(QStringLiteral("发布到 %1 失败：%2").arg(topic, Why(rc)));
        return false;
    }
    return true;
}

void MqttPublisher::publish(const QString &topic, const QByteArray &payload)
{
    m_queue.push_back({topic, payload});
    while (static_cast<qsizetype>(m_queue.size()) > m_config.queue) {
        m_queue.pop_front();
        ++m_dropped;
    }
    flush();
}

void MqttPublisher::setRetained(const QString &topic, const QByteArray &payload)
{
    const auto it = m_retained.constFind(topic);
    if (it != m_retained.constEnd() && *it == payload)
        return;
    m_retained.insert(topic, payload);
    if (m_connected && !m_stopping && send(topic, payload, true, nullptr))
        updateWrite();
}

void MqttPublisher::flush()
{
    if (!m_connected || m_stopping || m_lostPending)
        return;
    while (!m_queue.empty() && static_cast<int>(m_inFlight.size()) < kInFlight) {
        Message message = std::move(m_queue.front());
        m_queue.pop_front();
        int mid = 0;
        if (!send(message.topic, message.payload, false, &mid)) {
            m_queue.push_front(std::move(message));
            return;
        }
        m_inFlight.emplace_back(mid, std::move(message));
    }
    updateWrite();
}

void MqttPublisher::onConnectCallback(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<MqttPublisher *>(self);
    if (rc != 0) {
        p->lost(QStringLiteral("MQTT 服务器 %1:%2 拒绝连接：%3").arg(p->m_config.host).arg(p->m_config.port).arg(Refusal(rc)));
        return;
    }
    p->m_connected = true;
    p->m_retryMs = kFirstRetryMs;
    emit p->notice(kInfo, QStringLiteral("已连接 MQTT 服务器 %1:%2%3")
                              .arg(p->m_config.host)
                              .arg(p->m_config.port)
                              .arg(p->queued() ? QStringLiteral("，补发队列中的 %1 条").arg(p->queued()) : QString()));
    emit p->connectedChanged(true);
    // A broker that restarted may have forgotten what was retained.
    for (auto it = p->m_retained.constBegin(); it != p->m_retained.constEnd(); ++it)
        if (!p->send(it.key(), it.value(), true, nullptr))
            return;
    p->flush();
}

void MqttPublisher::onPublishCallback(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<MqttPublisher *>(self);
    for (auto it = p->m_inFlight.begin(); it != p->m_inFlight.end(); ++it) {
        if (it->first == mid) {
            p->m_inFlight.erase(it);
            ++p->m_acknowledged;
            break;
        }
    }
    if (p->m_stopping) {
        p->m_stopMids.removeAll(mid);
        if (p->m_stopMids.isEmpty())
            QTimer::singleShot(0, p, &MqttPublisher::finishStop);
        return;
    }
    // Called inside the library's read: more is sent once that returns.
    QTimer::singleShot(0, p, &MqttPublisher::flush);
}

void MqttPublisher::onDisconnectCallback(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<MqttPublisher *>(self);
    if (p->m_stopping && rc == 0)
        return;
    p->lost(QStringLiteral("与 MQTT 服务器的连接已断开"));
}

void MqttPublisher::stop(const QMap<QString, QByteArray> &offlinePayloads, int timeoutMs, std::function<void()> done)
{
    m_stopDone = std::move(done);
    m_retry.stop();
    for (auto it = offlinePayloads.constBegin(); it != offlinePayloads.constEnd(); ++it)
        m_retained.insert(it.key(), it.value());
    if (!m_connected || m_lostPending) {
        m_stopping = true;
        if (!m_lostPending)
            finishStop();
        return;
    }
    m_stopping = true;
    // The logger's own "offline" goes last, after its modules'.
    QMap<QString, QByteArray> all = offlinePayloads;
    all.insert(LoggerAvailabilityTopic(m_config), QByteArrayLiteral("offline"));
    const QString loggerTopic = LoggerAvailabilityTopic(m_config);
    QList<QString> topics = all.keys();
    topics.removeAll(loggerTopic);
    topics.append(loggerTopic);
    for (const QString &topic : topics) {
        int mid = 0;
        if (!send(topic, all.value(topic), true, &mid))
            return;
        m_stopMids.append(mid);
    }
    updateWrite();
    m_stopTimer.start(timeoutMs);
}

void MqttPublisher::finishStop()
{
    if (!m_stopDone)
        return;
    m_stopTimer.stop();
    if (m_client && m_connected) {
        // The library closes the socket once the disconnect is written.
        delete m_read;
        m_read = nullptr;
        delete m_write;
        m_write = nullptr;
        mosquitto_disconnect(m_client);
        mosquitto_loop_write(m_client, 1);
    }
    m_housekeeping.stop();
    teardown();
    auto done = std::move(m_stopDone);
    m_stopDone = nullptr;
    done();
}

} // namespace logger

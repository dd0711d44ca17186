#include "logger/MqttPublisher.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mosquitto.h>
#include <netdb.h>
#include <system_error>
#include <thread>

#include "logger/Journal.h"
#include "logger/Records.h"

namespace logger {

// One connection: the client, from its set-up on a thread of its own to its
// end. The client's callbacks get the attempt, not the publisher, so that a
// set-up still running when the publisher gives it up touches nothing but
// the attempt; the last holder destroys the client.
struct MqttPublisher::Attempt {
    mosquitto *client = nullptr;
    MqttPublisher *owner = nullptr; // read and written on the event loop's thread only; null once given up
    int rc = MOSQ_ERR_SUCCESS;      // of the set-up
    int error = 0;                  // errno, or the lookup's code, of a failed set-up
    QStringList errors;             // the library's error messages, for the reason of a TLS failure

    ~Attempt()
    {
        if (client)
            mosquitto_destroy(client);
    }
};

namespace {
void InitLibrary()
{
    static const bool initialised = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(initialised);
}

// Where a connecting thread hands its client back: an object of the event
// loop's thread that is never destroyed, so a thread finishing after the
// publisher (or the program) is gone still has somewhere to post to.
QObject *MainThreadReceiver()
{
    static QObject *const receiver = new QObject;
    return receiver;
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

// The library's error messages of a failed TLS handshake, in words.
QString TlsReason(const QStringList &errors, const MqttConfig &config)
{
    QStringList details;
    for (QString e : errors) {
        static const QLatin1String openssl("OpenSSL Error[");
        if (e.startsWith(openssl))
            e = e.mid(e.indexOf(QLatin1String("]: ")) + 3);
        if (!details.contains(e))
            details << e;
    }
    const QString detail = details.join(QStringLiteral("；"));
    QString hint;
    if (detail.contains(QLatin1String("certificate verify failed")))
        hint = QStringLiteral("服务器的证书无法验证：不是 CA 文件 %1 所列的机构签发的，或证书上的名称不是 %2")
                   .arg(config.caFile, config.host);
    else if (detail.contains(QLatin1String("wrong version number")) || detail.contains(QLatin1String("packet length too long"))
             || detail.contains(QLatin1String("record layer failure")) || detail.contains(QLatin1String("unexpected eof")))
        hint = QStringLiteral("服务器在端口 %1 上没有用 TLS 应答（TLS 通常用 8883）").arg(config.port);
    if (hint.isEmpty())
        return detail.isEmpty() ? QStringLiteral("TLS 握手失败（没有更多原因）") : QStringLiteral("TLS 握手失败：%1").arg(detail);
    return detail.isEmpty() ? QStringLiteral("TLS 握手失败：%1").arg(hint)
                            : QStringLiteral("TLS 握手失败：%1（%2）").arg(hint, detail);
}
} // namespace

MqttPublisher::MqttPublisher(const MqttConfig &config, const QString &password, QObject *parent)
    : QObject(parent), m_config(config), m_password(password.toUtf8())
{
    InitLibrary();
    MainThreadReceiver();
    m_housekeeping.setInterval(kHousekeepingMs);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttPublisher::onHousekeeping);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttPublisher::connectNow);
    m_stopTimer.setSingleShot(true);
    connect(&m_stopTimer, &QTimer::timeout, this, &MqttPublisher::finishStop);
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &MqttPublisher::flush);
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
    auto attempt = std::make_shared<Attempt>();
    attempt->owner = this;
    attempt->client = mosquitto_new(m_config.clientId.toUtf8().constData(), true, attempt.get());
    if (!attempt->client) {
        lost(QStringLiteral("无法创建 MQTT 客户端"), kErr);
        return;
    }
    mosquitto *client = attempt->client;
    mosquitto_connect_callback_set(client, &MqttPublisher::onConnectCallback);
    mosquitto_publish_callback_set(client, &MqttPublisher::onPublishCallback);
    mosquitto_disconnect_callback_set(client, &MqttPublisher::onDisconnectCallback);
    mosquitto_message_callback_set(client, &MqttPublisher::onMessageCallback);
    mosquitto_log_callback_set(client, &MqttPublisher::onLogCallback);
    mosquitto_max_inflight_messages_set(client, kInFlight);
    const QByteArray will = LoggerAvailabilityTopic(m_config).toUtf8();
    mosquitto_will_set(client, will.constData(), 7, "offline", 1, true);
    if (!m_config.user.isEmpty())
        mosquitto_username_pw_set(client, m_config.user.toUtf8().constData(),
                                  m_password.isEmpty() ? nullptr : m_password.constData());
    if (!m_config.caFile.isEmpty()) {
        const int rc = mosquitto_tls_set(client, QFile::encodeName(m_config.caFile).constData(), nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(QStringLiteral("TLS 设置失败（CA 文件 %1）：%2").arg(m_config.caFile, Why(rc)), kWarning);
            return;
        }
    }
    m_attempt = attempt;
    m_connecting.start();
    m_slowSetUpTold = false;
    // The name lookup (getaddrinfo) blocks for as long as the name servers
    // take; the socket itself connects without blocking.
    const QByteArray host = m_config.host.toUtf8();
    const int port = m_config.port;
    const int keepAlive = m_config.keepAliveS;
    try {
        std::thread([attempt, host, port, keepAlive] {
            attempt->rc = mosquitto_connect_async(attempt->client, host.constData(), port, keepAlive);
            attempt->error = errno;
            QMetaObject::invokeMethod(MainThreadReceiver(), [attempt] {
                if (attempt->owner)
                    attempt->owner->onSetUp(attempt);
            }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &e) {
        m_attempt.reset();
        lost(QStringLiteral("无法连接 MQTT 服务器 %1:%2（%3）").arg(m_config.host).arg(m_config.port).arg(QString::fromLocal8Bit(e.what())),
             kWarning);
    }
}

void MqttPublisher::onSetUp(const std::shared_ptr<Attempt> &attempt)
{
    if (attempt != m_attempt || m_lostPending)
        return;
    if (attempt->rc != MOSQ_ERR_SUCCESS) {
        QString why;
        int priority = kNotice;
        if (attempt->rc == MOSQ_ERR_EAI)
            why = QStringLiteral("找不到 MQTT 服务器 %1 的地址（%2）").arg(m_config.host, QString::fromLocal8Bit(gai_strerror(attempt->error)));
        else if (attempt->rc == MOSQ_ERR_ERRNO)
            why = QStringLiteral("无法连接 MQTT 服务器 %1:%2（%3）").arg(m_config.host).arg(m_config.port).arg(QString::fromLocal8Bit(std::strerror(attempt->error)));
        else if (attempt->rc == MOSQ_ERR_TLS) {
            why = QStringLiteral("无法连接 MQTT 服务器 %1:%2：%3").arg(m_config.host).arg(m_config.port).arg(TlsReason(attempt->errors, m_config));
            priority = kWarning;
        } else
            why = QStringLiteral("无法连接 MQTT 服务器 %1:%2（%3）").arg(m_config.host).arg(m_config.port).arg(Why(attempt->rc));
        lost(why, priority);
        return;
    }
    m_client = attempt->client;
    m_socket = mosquitto_socket(m_client);
    if (m_socket < 0) {
        lost(QStringLiteral("无法连接 MQTT 服务器 %1:%2").arg(m_config.host).arg(m_config.port), kNotice);
        return;
    }
    m_connecting.start();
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
    m_client = nullptr;
    if (m_attempt) {
        // A set-up still running finds no owner and its client is destroyed with the attempt.
        m_attempt->owner = nullptr;
        m_attempt.reset();
    }
    // What the broker has not acknowledged goes again, first, on the next connection.
    for (auto it = m_inFlight.rbegin(); it != m_inFlight.rend(); ++it) {
        if (it->second.reading)
            m_queue.push_front(std::move(it->second));
        else if (!it->second.retain || it->second.payload.isEmpty())
            m_once.push_front(std::move(it->second));
        // A kept retained message goes again with the others.
    }
    m_inFlight.clear();
    m_readingsInFlight = 0;
    m_flushAfterRead = false;
    m_stopMids.clear();
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
}

void MqttPublisher::warnRepeated(const QString &text, const QString &then, int priority)
{
    if (priority > kWarning || text != m_warning) {
        emit notice(priority, text + then);
        if (priority <= kWarning) {
            m_warning = text;
            m_warningAt.start();
            m_warningRepeats = 0;
        }
        return;
    }
    ++m_warningRepeats;
    if (m_warningAt.elapsed() < kRepeatMs)
        return;
    emit notice(priority, QStringLiteral("%1（%2 秒内又 %3 次）%4")
                              .arg(text)
                              .arg(m_warningAt.elapsed() / 1000)
                              .arg(m_warningRepeats)
                              .arg(then));
    m_warningAt.start();
    m_warningRepeats = 0;
}

void MqttPublisher::lost(const QString &why, int priority)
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
    QTimer::singleShot(0, this, [this, why, wasConnected, priority] {
        m_lostPending = false;
        teardown();
        if (m_stopping) {
            finishStop();
            return;
        }
        const int said = wasConnected ? std::min(priority, int(kWarning)) : priority;
        const QString then = QStringLiteral("；%1 秒后重试（队列中 %2 条）").arg(m_retryMs / 1000).arg(queued());
        if (said <= kWarning) {
            // The same warning again and again is said once a minute, with how often it came.
            warnRepeated(why, then, said);
        } else {
            emit notice(said, why + then);
            m_warning.clear();
        }
        m_retry.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, kLastRetryMs);
    });
}

QString MqttPublisher::failureText(int rc) const
{
    if (rc == MOSQ_ERR_TLS)
        return TlsReason(m_attempt ? m_attempt->errors : QStringList(), m_config);
    return Why(rc);
}

void MqttPublisher::lostWith(int rc)
{
    const QString why = failureText(rc);
    const int priority = rc == MOSQ_ERR_TLS ? kWarning : kNotice;
    if (m_connected)
        lost(QStringLiteral("与 MQTT 服务器的连接已断开（%1）").arg(why), kWarning);
    else
        lost(QStringLiteral("无法连接 MQTT 服务器 %1:%2（%3）").arg(m_config.host).arg(m_config.port).arg(why), priority);
}

void MqttPublisher::onReadable()
{
    if (!m_client || m_lostPending)
        return;
    // All that came (a round's acknowledgements), not one packet a wakeup.
    const int rc = mosquitto_loop_read(m_client, kInFlight);
    if (rc != MOSQ_ERR_SUCCESS) {
        lostWith(rc);
        return;
    }
    if (m_flushAfterRead) {
        // Acknowledgements made room: more goes out now, with no event of its own.
        m_flushAfterRead = false;
        flush();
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
        lostWith(rc);
        return;
    }
    updateWrite();
}

void MqttPublisher::onHousekeeping()
{
    m_housekept.start();
    m_housekeeping.start();
    if (m_dropped > m_droppedTold && (!m_droppedToldAt.isValid() || m_droppedToldAt.elapsed() >= kRepeatMs)) {
        emit notice(kWarning, QStringLiteral("MQTT 队列已满（%1 条）：%2丢弃最早的读数 %3 条，共丢弃 %4 条")
                                  .arg(m_config.queue)
                                  .arg(m_droppedToldAt.isValid() ? QStringLiteral("过去 %1 秒内").arg(m_droppedToldAt.elapsed() / 1000)
                                                                 : QString())
                                  .arg(m_dropped - m_droppedTold)
                                  .arg(m_dropped));
        m_droppedTold = m_dropped;
        m_droppedToldAt.start();
    }
    if (!m_attempt || m_lostPending)
        return;
    if (!m_client) {
        // Still looking the broker up: said once; polling and logging go on meanwhile.
        if (!m_slowSetUpTold && m_connecting.elapsed() > kConnectTimeoutMs) {
            m_slowSetUpTold = true;
            emit notice(kNotice, QStringLiteral("仍在查找 MQTT 服务器 %1 的地址（已 %2 秒）；读数在队列中等待")
                                     .arg(m_config.host)
                                     .arg(m_connecting.elapsed() / 1000));
        }
        return;
    }
    if (!m_connected && m_connecting.elapsed() > kConnectTimeoutMs) {
        lost(QStringLiteral("MQTT 服务器 %1:%2 在 %3 秒内没有应答连接")
                 .arg(m_config.host)
                 .arg(m_config.port)
                 .arg(kConnectTimeoutMs / 1000),
             kNotice);
        return;
    }
    const int rc = mosquitto_loop_misc(m_client);
    // A keep-alive that went unanswered closes the socket inside the library.
    if ((rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) || mosquitto_socket(m_client) != m_socket) {
        lost(QStringLiteral("与 MQTT 服务器的连接已断开（保活超时）"), kWarning);
        return;
    }
    updateWrite();
}

void MqttPublisher::updateWrite()
{
    if (m_write && m_client && !m_lostPending)
        m_write->setEnabled(mosquitto_want_write(m_client));
}

bool MqttPublisher::send(const Message &message, int *mid)
{
    const QByteArray t = message.topic.toUtf8();
    const int rc = mosquitto_publish(m_client, mid, t.constData(), static_cast<int>(message.payload.size()),
                                     message.payload.constData(), 1, message.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(QStringLiteral("发布到 %1 失败：%2").arg(message.topic, Why(rc)), kWarning);
        return false;
    }
    return true;
}

void MqttPublisher::publish(const QString &topic, const QByteArray &payload)
{
    m_queue.push_back({topic, payload, false, true});
    while (static_cast<qsizetype>(m_queue.size()) > m_config.queue) {
        m_queue.pop_front();
        ++m_dropped;
    }
    // The readings of one round of polling go out together, and their
    // acknowledgements come back together: one wakeup for the round
    // instead of one per reading.
    if (m_connected && !m_batch.isActive())
        m_batch.start();
}

void MqttPublisher::roundDone()
{
    if (m_batch.isActive()) {
        m_batch.stop();
        flush();
    }
    // Awake anyway: the keep-alive and time-outs are looked at now when
    // their turn is near, and their own timer starts again from here, so
    // with rounds at least once a second it never wakes the program itself.
    if (m_housekeeping.isActive() && m_housekept.isValid() && m_housekept.elapsed() >= kHousekeepingMs / 2)
        onHousekeeping();
}

void MqttPublisher::setRetained(const QString &topic, const QByteArray &payload)
{
    // Back before its clearing went out: the clearing is no longer wanted.
    for (auto it = m_once.begin(); it != m_once.end();)
        it = it->topic == topic ? m_once.erase(it) : it + 1;
    const auto it = m_retained.constFind(topic);
    if (it != m_retained.constEnd() && *it == payload)
        return;
    m_retained.insert(topic, payload);
    if (m_connected && !m_stopping && !m_lostPending && send({topic, payload, true, false}, nullptr))
        updateWrite();
}

void MqttPublisher::clearRetained(const QString &topic, const QByteArray &announce)
{
    m_retained.remove(topic);
    if (!announce.isEmpty())
        m_once.push_back({topic, announce, false, false});
    m_once.push_back({topic, QByteArray(), true, false});
    flush();
}

void MqttPublisher::publishRetained()
{
    for (auto it = m_retained.constBegin(); it != m_retained.constEnd(); ++it)
        if (!send({it.key(), it.value(), true, false}, nullptr))
            return;
    updateWrite();
}

void MqttPublisher::flush()
{
    if (!m_connected || m_stopping || m_lostPending)
        return;
    for (std::deque<Message> *queue : {&m_once, &m_queue}) {
        while (!queue->empty() && static_cast<int>(m_inFlight.size()) < kInFlight) {
            Message message = std::move(queue->front());
            queue->pop_front();
            int mid = 0;
            if (!send(message, &mid)) {
                queue->push_front(std::move(message));
                return;
            }
            m_readingsInFlight += message.reading ? 1 : 0;
            m_inFlight.emplace_back(mid, std::move(message));
        }
    }
    updateWrite();
}

qsizetype MqttPublisher::takeOver(MqttPublisher &previous, bool readings)
{
    m_acknowledged += previous.m_acknowledged;
    m_dropped += previous.m_dropped;
    m_droppedTold += previous.m_dropped;
    std::deque<Message> waiting;
    for (auto &[mid, message] : previous.m_inFlight)
        if (message.reading)
            waiting.push_back(std::move(message));
    std::erase_if(previous.m_inFlight, [](const auto &entry) { return entry.second.reading; });
    previous.m_readingsInFlight = 0;
    for (Message &message : previous.m_queue)
        waiting.push_back(std::move(message));
    previous.m_queue.clear();
    previous.m_acknowledged = 0;
    previous.m_dropped = 0;
    previous.m_droppedTold = 0;
    if (!readings) {
        m_dropped += waiting.size();
        m_droppedTold += waiting.size();
        return static_cast<qsizetype>(waiting.size());
    }
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
        m_queue.push_front(std::move(*it));
    while (static_cast<qsizetype>(m_queue.size()) > m_config.queue) {
        m_queue.pop_front();
        ++m_dropped;
    }
    flush();
    return 0;
}

void MqttPublisher::onConnectCallback(mosquitto *, void *attempt, int rc)
{
    MqttPublisher *p = static_cast<Attempt *>(attempt)->owner;
    if (!p)
        return;
    if (rc != 0) {
        // A refusal of the credentials or the client: a warning, said once a minute while it lasts.
        p->lost(QStringLiteral("MQTT 服务器 %1:%2 拒绝连接：%3").arg(p->m_config.host).arg(p->m_config.port).arg(Refusal(rc)),
                kWarning);
        return;
    }
    p->m_connected = true;
    p->m_retryMs = kFirstRetryMs;
    // The library's messages are kept only for the reason of a TLS failure:
    // on a plain connection it need not format one for every packet.
    if (p->m_config.caFile.isEmpty())
        mosquitto_log_callback_set(p->m_client, nullptr);
    p->m_warning.clear();
    emit p->notice(kInfo, QStringLiteral("已连接 MQTT 服务器 %1:%2%3")
                              .arg(p->m_config.host)
                              .arg(p->m_config.port)
                              .arg(p->queued() ? QStringLiteral("，补发队列中的 %1 条").arg(p->queued()) : QString()));
    emit p->connectedChanged(true);
    if (p->m_config.discovery) {
        // Home Assistant says "online" here when it starts: everything retained goes again then.
        const QByteArray status = (p->m_config.discoveryPrefix + QStringLiteral("/status")).toUtf8();
        mosquitto_subscribe(p->m_client, nullptr, status.constData(), 1);
    }
    // A broker that restarted may have forgotten what was retained.
    for (auto it = p->m_retained.constBegin(); it != p->m_retained.constEnd(); ++it)
        if (!p->send({it.key(), it.value(), true, false}, nullptr))
            return;
    p->flush();
}

void MqttPublisher::onMessageCallback(mosquitto *, void *attempt, const mosquitto_message *message)
{
    MqttPublisher *p = static_cast<Attempt *>(attempt)->owner;
    // A retained "online" is the one the broker kept, not Home Assistant starting now.
    if (!p || !p->m_connected || p->m_stopping || message->retain || message->payloadlen != 6
        || std::memcmp(message->payload, "online", 6) != 0)
        return;
    if (QString::fromUtf8(message->topic) != p->m_config.discoveryPrefix + QStringLiteral("/status"))
        return;
    emit p->notice(kInfo, QStringLiteral("Home Assistant 已上线：重新发布发现和可用性消息"));
    p->publishRetained();
}

void MqttPublisher::onLogCallback(mosquitto *, void *attempt, int level, const char *text)
{
    // Runs on the connecting thread during the set-up, on the event loop's afterwards; touches the attempt only.
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    auto *a = static_cast<Attempt *>(attempt);
    if (a->errors.size() >= 8)
        a->errors.removeFirst();
    a->errors << QString::fromLocal8Bit(text);
}

void MqttPublisher::onPublishCallback(mosquitto *, void *attempt, int mid)
{
    MqttPublisher *p = static_cast<Attempt *>(attempt)->owner;
    if (!p)
        return;
    for (auto it = p->m_inFlight.begin(); it != p->m_inFlight.end(); ++it) {
        if (it->first == mid) {
            if (it->second.reading) {
                ++p->m_acknowledged;
                --p->m_readingsInFlight;
            }
            p->m_inFlight.erase(it);
            break;
        }
    }
    if (p->m_stopping) {
        p->m_stopMids.removeAll(mid);
        if (p->m_stopMids.isEmpty())
            QTimer::singleShot(0, p, &MqttPublisher::finishStop);
        return;
    }
    // Called inside the library's read: more is sent once that returns, when there is more.
    if (!p->m_queue.empty() || !p->m_once.empty())
        p->m_flushAfterRead = true;
}

void MqttPublisher::onDisconnectCallback(mosquitto *, void *attempt, int rc)
{
    MqttPublisher *p = static_cast<Attempt *>(attempt)->owner;
    if (!p || (p->m_stopping && rc == 0))
        return;
    p->lostWith(rc);
}

void MqttPublisher::stop(const QList<Message> &last, int timeoutMs, std::function<void()> done)
{
    m_stopDone = std::move(done);
    m_retry.stop();
    if (!m_connected || m_lostPending) {
        m_stopping = true;
        if (!m_lostPending)
            QTimer::singleShot(0, this, &MqttPublisher::finishStop);
        return;
    }
    // Readings still waiting go out (as far as the window allows) before the last words.
    m_batch.stop();
    flush();
    if (m_lostPending) {
        m_stopping = true;
        return;
    }
    m_stopping = true;
    for (const Message &message : last) {
        int mid = 0;
        if (!send(message, &mid))
            return;
        m_stopMids.append(mid);
    }
    updateWrite();
    if (m_stopMids.isEmpty())
        QTimer::singleShot(0, this, &MqttPublisher::finishStop);
    else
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

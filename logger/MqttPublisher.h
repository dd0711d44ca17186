#pragma once
// Publishing to an MQTT broker through libmosquitto, run from the program's
// event loop: the client's socket is watched by socket notifiers and its
// housekeeping (keep-alive) runs from a timer; there is no thread.
//
// Messages go out with QoS 1. Readings wait in a bounded queue while the
// broker is away (the oldest are dropped and counted when it is full) and
// go out once it is back; a message is only off the queue when the broker
// acknowledged it, so a connection lost mid-way sends it again. Retained
// messages (availability, discovery) are kept by topic and published anew
// on every connection, first or again. The will marks the logger offline.
// A lost or refused connection is tried again after 1 s, then 2, 4, ... up
// to 60 s.

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

#include "logger/Config.h"

struct mosquitto;
class QSocketNotifier;

namespace logger {

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 60000;
    // Messages handed to the client library at once, awaiting acknowledgement.
    static constexpr int kInFlight = 64;
    static constexpr int kConnectTimeoutMs = 15000;

    // `password` has been read from the configuration's password file.
    MqttPublisher(const MqttConfig &config, const QString &password, QObject *parent = nullptr);
    ~MqttPublisher() override;

    void start();
    // Publishes `offlinePayloads` (retained, by topic), then disconnects
    // cleanly, or gives up after `timeoutMs`; `done` runs once either way.
    void stop(const QMap<QString, QByteArray> &offlinePayloads, int timeoutMs, std::function<void()> done);

    // A reading: queued, QoS 1, not retained.
    void publish(const QString &topic, const QByteArray &payload);
    // Kept and published now when connected, and again on every connection.
    void setRetained(const QString &topic, const QByteArray &payload);

    bool connected() const { return m_connected; }
    qsizetype queued() const { return static_cast<qsizetype>(m_queue.size() + m_inFlight.size()); }
    quint64 acknowledged() const { return m_acknowledged; }
    quint64 dropped() const { return m_dropped; }
    int nextRetryMs() const { return m_retryMs; }
    const MqttConfig &config() const { return m_config; }

signals:
    void connectedChanged(bool connected);
    // Something for the journal: a refused connection, a lost one, drops.
    void notice(int priority, const QString &text);

private:
    struct Message {
        QString topic;
        QByteArray payload;
    };

    void connectNow();
    void teardown();
    void lost(const QString &why);
    void onReadable();
    void onWritable();
    void onHousekeeping();
    void updateWrite();
    void flush();
    bool send(const QString &topic, const QByteArray &payload, bool retain, int *mid);
    void finishStop();

    static void onConnectCallback(mosquitto *, void *self, int rc);
    static void onPublishCallback(mosquitto *, void *self, int mid);
    static void onDisconnectCallback(mosquitto *, void *self, int rc);

    MqttConfig m_config;
    QByteArray m_password;
    mosquitto *m_client = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    int m_socket = -1;
    QTimer m_housekeeping;
    QTimer m_retry;
    QElapsedTimer m_connecting;
    bool m_connected = false;
    bool m_lostPending = false;
    int m_retryMs = kFirstRetryMs;
    std::deque<Message> m_queue;
    std::deque<std::pair<int, Message>> m_inFlight; // message id and message, in order of sending
    QMap<QString, QByteArray> m_retained;
    quint64 m_acknowledged = 0;
    quint64 m_dropped = 0;
    quint64 m_droppedTold = 0;
    bool m_stopping = false;
    QTimer m_stopTimer;
    QList<int> m_stopMids;
    std::function<void()> m_stopDone;
};

} // namespace logger

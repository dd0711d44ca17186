#pragma once
// Publishing to an MQTT broker through libmosquitto, run from the program's
// event loop: the client's socket is watched by socket notifiers and its
// housekeeping (keep-alive) runs from a timer. Only a connection's set-up
// (the broker's name looked up, the socket opened, TLS prepared) runs on a
// short-lived thread of its own, so a silent name server or a slow network
// never holds polling, logging or the watchdog. The library is given the
// broker's name as configured, so TLS checks the certificate against that
// name (a connection to an address looked up beforehand would check the
// address instead).
//
// Messages go out with QoS 1. The readings of one round of polling go out
// together, at most half a second after the first of them, so that their
// acknowledgements wake the program once, not once each. Readings wait in
// a bounded queue while the broker is away (the oldest are dropped and
// counted when it is full) and go out once it is back; a message is only off the queue when the broker
// acknowledged it, so a connection lost mid-way sends it again. Retained
// messages (availability, discovery) are kept by topic and published anew
// on every connection, first or again, and whenever Home Assistant says it
// is back (`<discovery prefix>/status` "online"). A cleared topic gets an
// empty retained message once. The will marks the logger offline. A lost
// or refused connection is tried again after 1 s, then 2, 4, ... up to 60 s.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "logger/Config.h"

struct mosquitto;
struct mosquitto_message;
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
    // A repeated warning (queue full, the same refusal) is said at most this often.
    static constexpr int kRepeatMs = 60000;
    // A reading waits at most this long for the others of its round of polling.
    static constexpr int kBatchMs = 500;
    // How often the connection is looked after (keep-alive, time-outs) at most.
    static constexpr int kHousekeepingMs = 1000;

    struct Message {
        QString topic;
        QByteArray payload;
        bool retain = false;
        bool reading = false; // counted as a reading (acknowledged, dropped)
    };

    // `password` has been read from the configuration's password file.
    MqttPublisher(const MqttConfig &config, const QString &password, QObject *parent = nullptr);
    ~MqttPublisher() override;

    void start();
    // Publishes `last` in order, then disconnects cleanly, or gives up after
    // `timeoutMs`; `done` runs once either way (from the event loop).
    void stop(const QList<Message> &last, int timeoutMs, std::function<void()> done);

    // A reading: queued, QoS 1, not retained.
    void publish(const QString &topic, const QByteArray &payload);
    // The round of polling is over: the readings waiting for the rest of it
    // go out now instead of after kBatchMs, and the connection is looked
    // after if its turn is near.
    void roundDone();
    // Kept and published now when connected, and again on every connection.
    void setRetained(const QString &topic, const QByteArray &payload);
    // No longer kept: `announce` (when not empty) goes out once unretained,
    // then an empty retained message removes what the broker keeps.
    void clearRetained(const QString &topic, const QByteArray &announce = {});
    QStringList retainedTopics() const { return m_retained.keys(); }

    // Takes over `previous`'s counts and, when `readings`, the readings it
    // has not had acknowledged (they go out here, first); otherwise those
    // are counted as dropped. Returns how many were dropped so.
    qsizetype takeOver(MqttPublisher &previous, bool readings);

    bool connected() const { return m_connected; }
    // Readings waiting: queued or sent and not yet acknowledged.
    qsizetype queued() const { return static_cast<qsizetype>(m_queue.size()) + m_readingsInFlight; }
    quint64 acknowledged() const { return m_acknowledged; }
    quint64 dropped() const { return m_dropped; }
    int nextRetryMs() const { return m_retryMs; }
    const MqttConfig &config() const { return m_config; }

signals:
    void connectedChanged(bool connected);
    // Something for the journal: a refused connection, a lost one, drops.
    void notice(int priority, const QString &text);

private:
    struct Attempt;

    void connectNow();
    void onSetUp(const std::shared_ptr<Attempt> &attempt);
    void teardown();
    void lost(const QString &why, int priority);
    void lostWith(int rc);
    QString failureText(int rc) const;
    void onReadable();
    void onWritable();
    void onHousekeeping();
    void updateWrite();
    void flush();
    void publishRetained();
    bool send(const Message &message, int *mid);
    void finishStop();
    void warnRepeated(const QString &text, const QString &then, int priority);

    static void onConnectCallback(mosquitto *, void *attempt, int rc);
    static void onPublishCallback(mosquitto *, void *attempt, int mid);
    static void onDisconnectCallback(mosquitto *, void *attempt, int rc);
    static void onMessageCallback(mosquitto *, void *attempt, const mosquitto_message *message);
    static void onLogCallback(mosquitto *, void *attempt, int level, const char *text);

    MqttConfig m_config;
    QByteArray m_password;
    std::shared_ptr<Attempt> m_attempt; // the connection being set up or in use
    mosquitto *m_client = nullptr;      // the attempt's client once set up
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    int m_socket = -1;
    QTimer m_housekeeping;
    QElapsedTimer m_housekept; // since the connection was last looked after
    QTimer m_retry;
    QTimer m_batch;
    QElapsedTimer m_connecting;         // since the set-up began
    bool m_slowSetUpTold = false;
    bool m_connected = false;
    bool m_lostPending = false;
    bool m_flushAfterRead = false;
    int m_retryMs = kFirstRetryMs;
    std::deque<Message> m_queue;        // readings
    std::deque<Message> m_once;         // clears, each to reach the broker once
    std::deque<std::pair<int, Message>> m_inFlight; // message id and message, in order of sending
    qsizetype m_readingsInFlight = 0;
    QMap<QString, QByteArray> m_retained;
    quint64 m_acknowledged = 0;
    quint64 m_dropped = 0;
    quint64 m_droppedTold = 0;
    QElapsedTimer m_droppedToldAt;
    // The last warning about the connection, when it was said and how often it came since.
    QString m_warning;
    QElapsedTimer m_warningAt;
    int m_warningRepeats = 0;
    bool m_stopping = false;
    QTimer m_stopTimer;
    QList<int> m_stopMids;
    std::function<void()> m_stopDone;
};

} // namespace logger

#pragma once
// A gateway in front of a simulated line, for tests and benchmarks: it
// connects to the logger (or any GatewayListener) on 127.0.0.1, says its
// registration, and then passes bytes both ways between that connection and
// the simulator's RTU-over-TCP server (sim::NetModule). With a heartbeat it
// sends it ahead of every reply it passes on and every `heartbeatMs` in
// between (from half a second after its registration on, so that a beat
// never runs into a registration ended by a pause), as a gateway keeping its
// connection alive does.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

namespace gatewaytest {

class GatewayRelay : public QObject {
public:
    GatewayRelay(quint16 listenerPort, quint16 simPort, const QByteArray &registration, const QByteArray &heartbeat = {},
                 int heartbeatMs = 0)
        : m_listenerPort(listenerPort), m_simPort(simPort), m_registration(registration), m_heartbeat(heartbeat)
    {
        connect(&m_up, &QTcpSocket::readyRead, this, [this] { m_sim.write(m_up.readAll()); });
        connect(&m_sim, &QTcpSocket::readyRead, this, [this] {
            const QByteArray reply = m_sim.readAll();
            if (!m_heartbeat.isEmpty()) {
                m_up.write(m_heartbeat);
                ++m_heartbeats;
            }
            m_up.write(reply);
            m_relayed += reply.size();
        });
        connect(&m_up, &QTcpSocket::disconnected, this, [this] { ++m_disconnects; });
        m_beat.setInterval(heartbeatMs > 0 ? heartbeatMs : 1000);
        connect(&m_beat, &QTimer::timeout, this, [this] {
            if (m_up.state() == QAbstractSocket::ConnectedState && m_since.isValid() && m_since.elapsed() > 500) {
                m_up.write(m_heartbeat);
                ++m_heartbeats;
            }
        });
        if (heartbeatMs > 0 && !heartbeat.isEmpty())
            m_beat.start();
    }

    // Connects to the simulator, then to the listener, and registers
    // (`registrationTail` after the registration: "\r\n", or nothing to end
    // it by a pause). Returns at once; connected() tells when it is up.
    void start(const QByteArray &registrationTail = "\r\n")
    {
        if (m_sim.state() == QAbstractSocket::UnconnectedState)
            m_sim.connectToHost(QStringLiteral("127.0.0.1"), m_simPort);
        m_up.abort();
        m_since.invalidate();
        m_up.connectToHost(QStringLiteral("127.0.0.1"), m_listenerPort);
        QObject::disconnect(m_registered);
        m_registered = connect(&m_up, &QTcpSocket::connected, this, [this, registrationTail] {
            m_up.write(m_registration + registrationTail);
            m_since.start();
        });
    }
    // The logger's side closed from here, as a gateway losing its network.
    void drop() { m_up.abort(); }
    bool connected() const
    {
        return m_up.state() == QAbstractSocket::ConnectedState && m_sim.state() == QAbstractSocket::ConnectedState;
    }
    // Closed by the far end (refused, or replaced by another connection).
    int disconnects() const { return m_disconnects; }
    int heartbeats() const { return m_heartbeats; }
    qint64 relayed() const { return m_relayed; }

private:
    quint16 m_listenerPort;
    quint16 m_simPort;
    QByteArray m_registration;
    QByteArray m_heartbeat;
    QTcpSocket m_up;  // to the logger
    QTcpSocket m_sim; // to the simulator's line
    QTimer m_beat;
    QElapsedTimer m_since; // since the registration went out
    QMetaObject::Connection m_registered;
    int m_disconnects = 0;
    int m_heartbeats = 0;
    qint64 m_relayed = 0;
};

} // namespace gatewaytest

#pragma once
// The line behind a gateway that connected to us (link/Gateway.h): RTU
// frames with their CRC over the connection the gateway opened, found by its
// registration (GatewayListener) and handed here with attach(). Heartbeats
// between frames are passed over (gateway::HeartbeatFilter); nothing else is
// changed.
//
// open() waits for the gateway: connected() comes when a connection is
// attached, at once when one is already. A connection attached while another
// is there replaces it (the gateway restarted, or its old connection is a
// dead one the network has not noticed yet): the line stays open. A
// connection that drops raises dropped(); the next attach() opens again.
// close() only stops using the connection: a gateway stays connected over a
// reload.

#include <QPointer>
#include <QTcpSocket>

#include "link/Gateway.h"
#include "link/Transport.h"

class GatewayTransport : public Transport {
    Q_OBJECT
public:
    // `passOver`: the heartbeats besides the registration itself.
    GatewayTransport(const QByteArray &registration, const QList<QByteArray> &passOver, QObject *parent = nullptr);
    ~GatewayTransport() override;

    QByteArray registration() const { return m_registration; }
    void setPassOver(const QList<QByteArray> &passOver);
    // Takes `socket` (connected, its registration read); `rest`: the bytes
    // that came after the registration. Returns whether it replaced another.
    bool attach(QTcpSocket *socket, const QByteArray &rest);
    bool hasConnection() const;
    // "127.0.0.1:50312": where the connection comes from; empty without one.
    QString peer() const;
    // Heartbeats passed over on the connections so far.
    int heartbeats() const { return m_heartbeats + m_filter.passedOver(); }

    void open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray &frame) override;
    QByteArray readAll() override;
    void clearInput() override;
    // "网关 GW-HALL2-01".
    QString name() const override;

private:
    void onDisconnected();
    void dropConnection();

    QByteArray m_registration;
    QList<QByteArray> m_passOver;
    gateway::HeartbeatFilter m_filter;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_rest;
    int m_heartbeats = 0;
    bool m_wanted = false;
    bool m_open = false;
};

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
//
// This is the interface; the transport over a TCP connection is made by the
// network transports' factory (TransportFactory::makeGateway).

#include <QByteArray>
#include <QList>
#include <QString>

#include "link/Transport.h"

class GatewayTransport : public Transport {
public:
    using Transport::Transport;
    ~GatewayTransport() override;

    virtual QByteArray registration() const = 0;
    // The heartbeats besides the registration itself.
    virtual void setPassOver(const QList<QByteArray> &passOver) = 0;
    // Takes `connection` (a GatewayListener's, from the same factory:
    // connected, its registration read); `rest`: the bytes that came after
    // the registration. Returns whether it replaced another.
    virtual bool attach(QObject *connection, const QByteArray &rest) = 0;
    virtual bool hasConnection() const = 0;
    // "127.0.0.1:50312": where the connection comes from; empty without one.
    virtual QString peer() const = 0;
    // Heartbeats passed over on the connections so far.
    virtual int heartbeats() const = 0;
};

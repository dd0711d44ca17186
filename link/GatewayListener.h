#pragma once
// Where gateways connect to us: a TCP server on one address and port that
// reads each new connection's registration (link/Gateway.h) and hands the
// connection, registered, to whoever knows the gateway. Until then a
// connection is only read: at most kMaxPending connections wait at once,
// each for kRegistrationMs and gateway::kMaxRegistrationBytes bytes; one
// beyond that, one too slow or too long, and one nobody knows is closed and
// told by refused().
//
// This is the interface; the server itself needs Qt Network and is made by
// the network transports' factory (TransportFactory::makeGatewayListener),
// so a program that does not link it (the logger) gets it from the module.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class GatewayListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPending = 8;
    static constexpr int kRegistrationMs = 5000;

    // Takes a registered connection: true when it took `connection` (and
    // with it the bytes after the registration, `rest`: both go to
    // GatewayTransport::attach), false when the gateway is not known.
    // `peer`: "address:port" of the gateway.
    using Acceptor = std::function<bool(const QByteArray &registration, QObject *connection, const QString &peer,
                                        const QByteArray &rest)>;

    using QObject::QObject;
    ~GatewayListener() override;

    // Listens on `address` (an IP address) and `port`; false with errorString().
    virtual bool listen(const QString &address, quint16 port) = 0;
    virtual quint16 port() const = 0;
    virtual QString errorString() const = 0;
    // Connections waiting for their registration.
    virtual int pending() const = 0;

signals:
    // A connection closed before it was handed on. `registration`: what it
    // said (empty when it said nothing usable); `why`, in Chinese, empty when
    // the registration is one nobody knows; `peer`: "address:port".
    void refused(const QByteArray &registration, const QString &why, const QString &peer);
};

#pragma once
// Where SerialLink gets a network port's Transport from, and the logger its
// gateways' listener and transports (GatewayListener, GatewayTransport). The network
// transports (link/RtuTcpTransport, link/ModbusTcpTransport) need Qt Network,
// which the serial layer does not link: they are the library
// tq7140k_network, which a program links and registers (the window, the
// tests), or the module tq7140k-network.so, which the logger loads only
// when one of its lines is a network line (LoadNetworkModule). Without a
// registered factory a network port does not open, and says why.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "link/Endpoint.h"
#include "link/GatewayListener.h"

class Transport;
class GatewayTransport;

class TransportFactory {
public:
    virtual ~TransportFactory() = default;
    // A closed transport to `where` (a network endpoint), owned by `parent`.
    virtual Transport *make(const endpoint::Endpoint &where, QObject *parent) = 0;
    // A server for gateways that connect to us (not yet listening), owned by
    // `parent`; it hands each registered connection to `acceptor`.
    virtual GatewayListener *makeGatewayListener(GatewayListener::Acceptor acceptor, QObject *parent) = 0;
    // A line's transport behind the gateway that registers as `registration`,
    // waiting for its connection; `passOver`: the heartbeats besides the
    // registration.
    virtual GatewayTransport *makeGateway(const QByteArray &registration, const QList<QByteArray> &passOver,
                                          QObject *parent) = 0;
};

namespace transports {

// The factory for network endpoints; null until one is registered.
TransportFactory *Network();
// Registers `factory` (kept for the program's life; null unregisters).
void SetNetwork(TransportFactory *factory);

// The module's one entry: its factory, never null.
using NetworkModuleEntry = TransportFactory *(*)();
inline constexpr char kNetworkModuleEntry[] = "tq7140k_network_transports";
inline constexpr char kNetworkModule[] = "tq7140k-network";

// Loads the module from the first of `folders` that has it and registers its
// factory; true at once when a factory is registered already. On failure,
// `problem` says why, in Chinese, with the folders looked in.
bool LoadNetworkModule(const QStringList &folders, QString *problem);

} // namespace transports

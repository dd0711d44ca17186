/*
 * Chooses the transport class for an endpoint and builds the gateway listener and transports, all
 * behind the one factory interface.
 */
#include "link/NetworkTransports.h"

#include "link/ModbusTcpTransport.h"
#include "link/NetworkGateway.h"
#include "link/RtuTcpTransport.h"

namespace network {

namespace {
class Transports : public TransportFactory {
public:
    Transport *make(const endpoint::Endpoint &where, QObject *parent) override
    {
        if (where.kind == endpoint::Kind::ModbusTcp)
            return new ModbusTcpTransport(where, parent);
        // The kind is not checked further: whatever is not ModbusTcp gets this transport.
        return new RtuTcpTransport(where, parent);
    }
    GatewayListener *makeGatewayListener(GatewayListener::Acceptor acceptor, QObject *parent) override
    {
        return new TcpGatewayListener(std::move(acceptor), parent);
    }
    GatewayTransport *makeGateway(const QByteArray &registration, const QList<QByteArray> &passOver,
                                  QObject *parent) override
    {
        return new TcpGatewayTransport(registration, passOver, parent);
    }
};
} // namespace

TransportFactory *Factory()
{
    // Made at the first call and shared by all later ones; callers must not delete it.
    static Transports factory;
    return &factory;
}

} // namespace network

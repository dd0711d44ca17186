#include "link/NetworkTransports.h"

#include "link/ModbusTcpTransport.h"
#include "link/RtuTcpTransport.h"

namespace network {

namespace {
class Transports : public TransportFactory {
public:
    Transport *make(const endpoint::Endpoint &where, QObject *parent) override
    {
        if (where.kind == endpoint::Kind::ModbusTcp)
            return new ModbusTcpTransport(where, parent);
        return new RtuTcpTransport(where, parent);
    }
};
} // namespace

TransportFactory *Factory()
{
    static Transports factory;
    return &factory;
}

} // namespace network

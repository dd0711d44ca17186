#pragma once
// The network transports' factory: RtuTcpTransport for rtu-tcp://,
// ModbusTcpTransport for modbus-tcp://, and the gateways that connect to us
// (TcpGatewayListener, TcpGatewayTransport). A program that links
// tq7140k_network calls Register() once before it opens a network port; the
// logger gets the same factory from the module tq7140k-network.so instead.

#include "link/TransportFactory.h"

namespace network {

TransportFactory *Factory();
// Makes Factory() the one SerialLink uses (inline: the module's copy of
// these files must not need the registry, which is the program's).
inline void Register() { transports::SetNetwork(Factory()); }

} // namespace network

// tq7140k-network: the network transports as a module (TransportFactory.h),
// for a program that should map Qt Network only when it has a network line.

#include <QtGlobal>

#include "link/NetworkTransports.h"

extern "C" Q_DECL_EXPORT TransportFactory *tq7140k_network_transports() { return network::Factory(); }

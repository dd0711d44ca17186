#include "link/GatewayTransport.h"

// Here, in the serial layer, with its virtual table: the transports the
// network module makes are GatewayTransports of the program that loads it.
GatewayTransport::~GatewayTransport() = default;

#include "link/GatewayListener.h"

// Here, in the serial layer, with the meta-object: the servers the network
// module makes are GatewayListeners of the program that loads it.
GatewayListener::~GatewayListener() = default;

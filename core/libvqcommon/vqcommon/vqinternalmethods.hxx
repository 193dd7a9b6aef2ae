#pragma once
// The network module's own machinery (server loop, heartbeat, parent link,
// call queue): methods that are bound so that the broker can start them on
// its pool, not so that a peer or a browser may run them. The URL method
// call refuses them; the network module's service bodies use the same list.

#include <string>

namespace VQ {

// True for a method of the network module that only the broker itself may run.
bool isInternalNetworkMethod(const std::string& module, const std::string& method);

}  // namespace VQ

#pragma once
// The methods of the network module that manage the broker's own links and
// loops (binding ports, pointing the client elsewhere, blocking workers,
// ending the process). They stay in method lists and help, and callable in
// the process, but a call that arrives from another process is refused.

#include <string>

namespace VQ {

// True for `method` of the network module "VQNetwork" that only the broker's
// own process may call.
bool isInternalNetworkMethod(const std::string& module, const std::string& method);

}  // namespace VQ

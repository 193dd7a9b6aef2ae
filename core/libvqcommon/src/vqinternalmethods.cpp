#include <vqcommon/vqinternalmethods.hxx>

#include <vqcommon/vqnetwork.hxx>

#include <algorithm>
#include <iterator>

namespace VQ {

namespace {

// "exit" ends the module's loops, the accept loop among them: the broker
// would live on without a port.
const char* const kInternalMethods[] = {
    "exit",
    "newServer",
    "listenRequest",
    "configureClient",
    "registerClient",
    "createClient",
    "runHeartBeat",
    "runHeartBeatCheck",
    "reconnectBroker",
    "disconnectBroker",
    "remotePCallManager",
    "waitSynchronizer",
};

}  // namespace

bool isInternalNetworkMethod(const std::string& module, const std::string& method) {
  if (module != kNetworkModuleName) return false;
  // `method` is a std::string, so this compares characters, not pointers.
  return std::any_of(std::begin(kInternalMethods), std::end(kInternalMethods),
                     [&method](const char* name) { return method == name; });
}

}  // namespace VQ

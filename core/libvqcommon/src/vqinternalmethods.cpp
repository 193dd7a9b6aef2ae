#include <vqcommon/vqinternalmethods.hxx>

#include <algorithm>
#include <iterator>

namespace VQ {

namespace {

const char kNetworkModule[] = "VQNetwork";
const char* const kInternalMethods[] = {
    "newServer",        "listenRequest",   "configureClient",    "registerClient",
    "createClient",     "runHeartBeat",    "runHeartBeatCheck",  "reconnectBroker",
    "disconnectBroker", "remotePCallManager", "waitSynchronizer"};

}  // namespace

bool isInternalNetworkMethod(const std::string& module, const std::string& method) {
  if (module != kNetworkModule) return false;
  return std::find(std::begin(kInternalMethods), std::end(kInternalMethods), method) !=
         std::end(kInternalMethods);
}

}  // namespace VQ

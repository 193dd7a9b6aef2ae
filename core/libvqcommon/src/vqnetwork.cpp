// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqnetwork.hxx>

#include <vqcommon/vqconnection.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqthread/vqconditionmanager.hxx>
#include <vqthread/vqmutex.hxx>

#include <boost/make_shared.hpp>

namespace VQ {

std::map<std::string, std::string> mimeTypes;
const char kClientConnectedEvent[] = "ClientConnected";
const char kClientDisconnectedEvent[] = "ClientDisconnected";

// Stand-in until the module's full constructor lands: what the server needs.
VQNetwork::VQNetwork(boost::shared_ptr<VQBroker> broker) : VQModule(broker, "VQNetwork") {
  serverConnection = boost::make_shared<VQConnection>();
  serverConnection->setModuleInfo(boost::make_shared<VQModuleInfo>());
  serverLock = VQMutex::create();
  conditionManager = boost::make_shared<VQConditionManager>();
  declareMethod("newServer", "VQNetwork", "Create a new server");
  declareParameter("ip", "server IP");
  declareParameter("port", "server port");
  bindMember(this, &VQNetwork::newServer);
  declareMethod("listenRequest", "VQNetwork", "Server running");
  bindMember(this, &VQNetwork::listenRequest);
  declareMethod("remotePCallManager", "VQNetwork", "Manages remote pcalls.");
  bindMember(this, &VQNetwork::remotePCallManager);
  declareMethod("findFreePort", "VQNetwork", "Find a free port on specific IP");
  declareParameter("ip", "findFreePort will return free port on IP");
  declareParameter("start port", "First port to try");
  bindMember(this, &VQNetwork::findFreePort);
}
VQNetwork::~VQNetwork() = default;
void VQNetwork::exit() { loopExit = true; }
void VQNetwork::bindMethods() {}

boost::shared_ptr<VQConditionManager> VQNetwork::getConditionManager() const {
  return conditionManager;
}
boost::shared_ptr<VQConnection> VQNetwork::getClientConnection() const { return clientConnection; }
boost::shared_ptr<VQConnection> VQNetwork::getServerConnection() const { return serverConnection; }
boost::shared_ptr<VQConnection> VQNetwork::getParentConnection() const { return parentConnection; }

void attachmentToValue(struct soap*, VQValue&, int&) {
  VQ_THROW("VQNetwork", "attachmentToValue", "not built yet");
}

}  // namespace VQ

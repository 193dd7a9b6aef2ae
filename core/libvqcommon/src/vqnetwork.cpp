// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqnetwork.hxx>

#include <vqcommon/vqconnection.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqthread/vqconditionmanager.hxx>

namespace VQ {

std::map<std::string, std::string> mimeTypes;
const char kClientConnectedEvent[] = "ClientConnected";
const char kClientDisconnectedEvent[] = "ClientDisconnected";

VQNetwork::VQNetwork(boost::shared_ptr<VQBroker> broker) : VQModule(broker, "VQNetwork") {}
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

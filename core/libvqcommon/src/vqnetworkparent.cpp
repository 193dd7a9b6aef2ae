// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/vqerror.hxx>

namespace VQ {
void VQNetwork::registerClient(const std::string&, const int&, const bool&) { VQ_THROW("VQNetwork", "registerClient", "not built yet"); }
void VQNetwork::registerBroker(const boost::shared_ptr<VQValue>&, const boost::shared_ptr<VQModuleInfo>&) { VQ_THROW("VQNetwork", "registerBroker", "not built yet"); }
int VQNetwork::runHeartBeat() { VQ_THROW("VQNetwork", "runHeartBeat", "not built yet"); }
int VQNetwork::heartBeat(const std::string&) { VQ_THROW("VQNetwork", "heartBeat", "not built yet"); }
void VQNetwork::runHeartBeatCheck() { VQ_THROW("VQNetwork", "runHeartBeatCheck", "not built yet"); }
void VQNetwork::createClient(const std::string&) { VQ_THROW("VQNetwork", "createClient", "not built yet"); }
void VQNetwork::disconnectBroker() { VQ_THROW("VQNetwork", "disconnectBroker", "not built yet"); }
bool VQNetwork::reconnectBroker(const std::string&, const int&, const bool&) { VQ_THROW("VQNetwork", "reconnectBroker", "not built yet"); }

}  // namespace VQ

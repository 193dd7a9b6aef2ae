// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqerrors/vqerror.hxx>

namespace VQ {
int VQNetwork::getModuleByName(const boost::shared_ptr<VQValue>&, const std::string&, const boost::shared_ptr<VQModuleInfo>&) { VQ_THROW("VQNetwork", "getModuleByName", "not built yet"); }
int VQNetwork::exploreToGetModuleByName(const boost::shared_ptr<VQValue>&, const std::string&, bool, bool, const std::string&, bool, const boost::shared_ptr<VQModuleInfo>&) { VQ_THROW("VQNetwork", "exploreToGetModuleByName", "not built yet"); }
int VQNetwork::getInfo(const boost::shared_ptr<VQValue>&, const std::string&, const boost::shared_ptr<VQModuleInfo>&) { VQ_THROW("VQNetwork", "getInfo", "not built yet"); }
int VQNetwork::getBrokerInfo(const boost::shared_ptr<VQValue>&, const boost::shared_ptr<VQModuleInfo>&) { VQ_THROW("VQNetwork", "getBrokerInfo", "not built yet"); }
int VQNetwork::unregisterBroker(const boost::shared_ptr<VQValue>&, const boost::shared_ptr<VQModuleInfo>&) { VQ_THROW("VQNetwork", "unregisterBroker", "not built yet"); }
int VQNetwork::unregisterModuleReference(const boost::shared_ptr<VQValue>&, const std::string&) { VQ_THROW("VQNetwork", "unregisterModuleReference", "not built yet"); }
int VQNetwork::getRemoteMethodList(const boost::shared_ptr<VQValue>&, const std::string&, const VQNameListPtr&) { VQ_THROW("VQNetwork", "getRemoteMethodList", "not built yet"); }
int VQNetwork::getModuleList(const boost::shared_ptr<VQValue>&, const VQModuleInfoListPtr&) { VQ_THROW("VQNetwork", "getModuleList", "not built yet"); }
int VQNetwork::getBrokerList(const boost::shared_ptr<VQValue>&, const VQModuleInfoListPtr&) { VQ_THROW("VQNetwork", "getBrokerList", "not built yet"); }
int VQNetwork::getGlobalModuleList(const boost::shared_ptr<VQValue>&, const VQModuleInfoListPtr&) { VQ_THROW("VQNetwork", "getGlobalModuleList", "not built yet"); }
void VQNetwork::sendBackIP(const boost::shared_ptr<VQValue>&, std::string&) { VQ_THROW("VQNetwork", "sendBackIP", "not built yet"); }
std::string VQNetwork::getLocalIP() { VQ_THROW("VQNetwork", "getLocalIP", "not built yet"); }
void VQNetwork::setEndPoint(const boost::shared_ptr<VQValue>&, const std::string&, const int&) { VQ_THROW("VQNetwork", "setEndPoint", "not built yet"); }
void VQNetwork::configureClient(const std::string&, const std::string&, const int&) { VQ_THROW("VQNetwork", "configureClient", "not built yet"); }
boost::shared_ptr<VQValue> VQNetwork::createConnection(const boost::shared_ptr<VQModuleInfo>&, const std::string&, const int&) { VQ_THROW("VQNetwork", "createConnection", "not built yet"); }
void VQNetwork::destroyConnection(const boost::shared_ptr<VQValue>&) { VQ_THROW("VQNetwork", "destroyConnection", "not built yet"); }

}  // namespace VQ

namespace VQ {
boost::shared_ptr<VQValue> connectToModule(boost::shared_ptr<VQModuleInfo>) {
  VQ_THROW("VQNetwork", "connectToModule", "not built yet");
}
}  // namespace VQ

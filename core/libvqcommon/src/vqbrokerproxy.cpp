// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqbrokerproxy.hxx>

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

namespace VQ {
VQBrokerProxy::VQBrokerProxy(boost::shared_ptr<VQBroker> owner, const std::string&, int) : broker(owner) {}
void VQBrokerProxy::setConnection(boost::shared_ptr<VQValue> value) { connection = value; }
VQBrokerProxy::~VQBrokerProxy() = default;
int VQBrokerProxy::registerBroker() { VQ_THROW("core.common.broker.proxy", "registerBroker", "unimplemented"); }
int VQBrokerProxy::unregisterBroker(boost::shared_ptr<VQModuleInfo>) { return 0; }
int VQBrokerProxy::getBrokerInfo(boost::shared_ptr<VQModuleInfo>) { VQ_THROW("VQBrokerProxy", "getBrokerInfo", "not built yet"); }
int VQBrokerProxy::getInfo(const std::string&, boost::shared_ptr<VQModuleInfo>) { return 0; }
int VQBrokerProxy::exploreToGetModuleByName(const std::string&, bool, bool, const std::string&, bool, boost::shared_ptr<VQModuleInfo>) { VQ_THROW("VQBrokerProxy", "exploreToGetModuleByName", "not built yet"); }
int VQBrokerProxy::unregisterModuleReference(const std::string&) { return 0; }
int VQBrokerProxy::getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>>) { VQ_THROW("VQBrokerProxy", "getModuleList", "not built yet"); }
int VQBrokerProxy::getBrokerList(boost::shared_ptr<std::vector<VQModuleInfo>>) { return 0; }
int VQBrokerProxy::getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>>) { return 0; }
int VQBrokerProxy::getRemoteMethodList(const std::string&, boost::shared_ptr<std::vector<std::string>>) { return 0; }
boost::shared_ptr<VQBroker> VQBrokerProxy::getParentBroker() { return broker.lock(); }
}  // namespace VQ

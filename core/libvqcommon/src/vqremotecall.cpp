// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/vqerror.hxx>

namespace VQ {
VQValue VQNetwork::callMethod(const boost::shared_ptr<VQValue>&, const std::string&, const VQValue&) { VQ_THROW("VQNetwork", "callMethod", "not built yet"); }
int VQNetwork::pCallMethod(const boost::shared_ptr<VQValue>&, const std::string&, const VQValue&) { VQ_THROW("VQNetwork", "pCallMethod", "not built yet"); }
void VQNetwork::valueToAttachment(struct soap*, const VQValue&) { VQ_THROW("VQNetwork", "valueToAttachment", "not built yet"); }
int VQNetwork::pCallMethodNoID(const boost::shared_ptr<VQValue>&, const std::string&, const VQValue&) { VQ_THROW("VQNetwork", "pCallMethodNoID", "not built yet"); }
void VQNetwork::remotePCallManager() { VQ_THROW("VQNetwork", "remotePCallManager", "not built yet"); }

}  // namespace VQ

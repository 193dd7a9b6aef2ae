// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/vqerror.hxx>

namespace VQ {
void VQNetwork::newServer(const std::string&, const int&) { VQ_THROW("VQNetwork", "newServer", "not built yet"); }
void VQNetwork::listenRequest() { VQ_THROW("VQNetwork", "listenRequest", "not built yet"); }
int VQNetwork::findFreePort(const std::string&, const int&) { VQ_THROW("VQNetwork", "findFreePort", "not built yet"); }

}  // namespace VQ

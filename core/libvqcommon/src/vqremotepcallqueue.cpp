// Placeholder definitions: replaced by the real ones.
#include <vqcommon/vqremotepcallqueue.hxx>

#include <vqthread/vqmutexrw.hxx>

namespace VQ {

VQRemotePCallQueue::VQRemotePCallQueue() : lock(VQMutexRW::create()) {}
void VQRemotePCallQueue::push(boost::shared_ptr<VQValue>, const VQValue&, const std::string&) {}
boost::shared_ptr<VQRemotePCallElement> VQRemotePCallQueue::pop() { return {}; }
std::size_t VQRemotePCallQueue::size() const { return calls.size(); }

}  // namespace VQ

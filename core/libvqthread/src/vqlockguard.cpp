#include <vqthread/vqlockguard.hxx>

#include <utility>

namespace VQ {

VQLockGuard::VQLockGuard(boost::shared_ptr<VQMutex> mutex) : heldMutex(std::move(mutex)) {
  heldMutex->lock();
}

VQLockGuard::~VQLockGuard() { unlock(); }

void VQLockGuard::unlock() {
  if (!heldMutex) return;
  heldMutex->unlock();
  heldMutex.reset();
}

}  // namespace VQ

#include <vqthread/vqreadlockguard.hxx>

#include <utility>

namespace VQ {

VQReadLockGuard::VQReadLockGuard(boost::shared_ptr<VQMutexRW> lock) : heldLock(std::move(lock)) {
  heldLock->readLock();
}

VQReadLockGuard::~VQReadLockGuard() { heldLock->unlock(); }

}  // namespace VQ

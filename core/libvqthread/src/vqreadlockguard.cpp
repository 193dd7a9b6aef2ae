/*
 * Holds a shared read lock for the guard's lifetime, keeping the lock object alive.
 */
#include <vqthread/vqreadlockguard.hxx>

#include <utility>

namespace VQ {

VQReadLockGuard::VQReadLockGuard(boost::shared_ptr<VQMutexRW> lock) : lock(std::move(lock)) {
  this->lock->readLock();
}

VQReadLockGuard::~VQReadLockGuard() { lock->unlock(); }

}  // namespace VQ

/*
 * Holds the exclusive write lock for the guard's lifetime, keeping the lock object alive.
 */
#include <vqthread/vqwritelockguard.hxx>

#include <utility>

namespace VQ {

VQWriteLockGuard::VQWriteLockGuard(boost::shared_ptr<VQMutexRW> lock) : lock(std::move(lock)) {
  this->lock->writeLock();
}

VQWriteLockGuard::~VQWriteLockGuard() { lock->unlock(); }

}  // namespace VQ

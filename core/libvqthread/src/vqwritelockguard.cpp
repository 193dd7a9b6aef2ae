/*
 * Holds the given lock for writing from construction until destruction, sharing its ownership
 * meanwhile.
 */
#include <vqthread/vqwritelockguard.hxx>

#include <utility>

namespace VQ {

VQWriteLockGuard::VQWriteLockGuard(boost::shared_ptr<VQMutexRW> lock) : heldLock(std::move(lock)) {
  heldLock->writeLock();
}

VQWriteLockGuard::~VQWriteLockGuard() { heldLock->unlock(); }

}  // namespace VQ

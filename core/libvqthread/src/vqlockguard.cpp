/*
 * Locks a mutex on construction and releases it exactly once, at unlock or else at destruction,
 * since unlock drops the pointer.
 */
#include <vqthread/vqlockguard.hxx>

#include <utility>

namespace VQ {

VQLockGuard::VQLockGuard(boost::shared_ptr<VQMutex> mutex) : mutex(std::move(mutex)) {
  this->mutex->lock();
}

VQLockGuard::~VQLockGuard() { unlock(); }

void VQLockGuard::unlock() {
  if (!mutex) return;
  mutex->unlock();
  mutex.reset();
}

}  // namespace VQ

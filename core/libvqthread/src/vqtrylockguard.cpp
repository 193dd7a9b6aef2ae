/*
 * Tries to take a mutex without waiting, reports a failure through busyOut, and unlocks at
 * destruction only what it took.
 */
#include <vqthread/vqtrylockguard.hxx>

#include <utility>

namespace VQ {

VQTryLockGuard::VQTryLockGuard(boost::shared_ptr<VQMutex> mutex, bool& busyOut)
    : mutex(std::move(mutex)), busy(pthread_mutex_trylock(&this->mutex->mutex) != 0) {
  busyOut = busy;
}

VQTryLockGuard::~VQTryLockGuard() {
  if (!busy) mutex->unlock();
}

}  // namespace VQ

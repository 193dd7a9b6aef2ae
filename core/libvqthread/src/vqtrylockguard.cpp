#include <vqthread/vqtrylockguard.hxx>

#include <utility>

namespace VQ {

VQTryLockGuard::VQTryLockGuard(boost::shared_ptr<VQMutex> mutex, bool& busyOut)
    : heldMutex(std::move(mutex)), busy(pthread_mutex_trylock(&heldMutex->mutex) != 0) {
  busyOut = busy;
}

VQTryLockGuard::~VQTryLockGuard() {
  if (!busy) heldMutex->unlock();
}

}  // namespace VQ

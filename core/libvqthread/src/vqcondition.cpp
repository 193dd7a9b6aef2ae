/*
 * Thin wrapper over a POSIX condition variable.
 */
#include <vqthread/vqcondition.hxx>

namespace VQ {

boost::shared_ptr<VQCondition> VQCondition::create() {
  return boost::shared_ptr<VQCondition>(new VQCondition());
}

VQCondition::VQCondition() { pthread_cond_init(&condition, nullptr); }

VQCondition::~VQCondition() { pthread_cond_destroy(&condition); }

// The caller must hold the mutex, which is released while waiting and held again on return.
// Wake-ups can be spurious, so recheck the awaited state in a loop.
void VQCondition::wait(boost::shared_ptr<VQMutex> mutex) {
  pthread_cond_wait(&condition, &mutex->mutex);
}

void VQCondition::signal() { pthread_cond_signal(&condition); }

void VQCondition::broadcast() { pthread_cond_broadcast(&condition); }

}  // namespace VQ

#pragma once
// Scoped attempt on a VQMutex that never waits: `busy` tells whether another
// thread held it. Used where a second caller must return at once instead of
// queueing behind the first (the broker's shutdown).

#include <vqthread/vqmutex.hxx>

#include <boost/shared_ptr.hpp>

namespace VQ {

class VQTryLockGuard {
 public:
  // `busy` is set to true when the mutex was held, false when this guard took it.
  VQTryLockGuard(boost::shared_ptr<VQMutex> mutex, bool& busy);
  ~VQTryLockGuard();  // unlocks only when the attempt succeeded

  VQTryLockGuard(const VQTryLockGuard&) = delete;
  VQTryLockGuard& operator=(const VQTryLockGuard&) = delete;

  bool isBusy() const { return busy; }

 private:
  boost::shared_ptr<VQMutex> heldMutex;  // kept so the mutex outlives a careless owner
  bool busy;
};

}  // namespace VQ

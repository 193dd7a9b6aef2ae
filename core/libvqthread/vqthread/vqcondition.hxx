#pragma once
// The middleware's condition variable: a thin owner of one POSIX condition,
// waited on with a VQMutex that the caller holds. There is no predicate here:
// callers that need one (VQConditionManager, the thread pool) keep their own.

#include <vqthread/vqmutex.hxx>

#include <boost/shared_ptr.hpp>

#include <pthread.h>

namespace VQ {

class VQCondition {
 public:
  static boost::shared_ptr<VQCondition> create();
  virtual ~VQCondition();

  VQCondition(const VQCondition&) = delete;
  VQCondition& operator=(const VQCondition&) = delete;

  // One untimed wait; the caller holds `mutex`, and holds it again on return.
  // Like every POSIX wait it may return without a signal.
  void wait(boost::shared_ptr<VQMutex> mutex);
  void signal();     // wakes one waiter
  void broadcast();  // wakes every current waiter

 private:
  VQCondition();

  pthread_cond_t condition;
};

}  // namespace VQ

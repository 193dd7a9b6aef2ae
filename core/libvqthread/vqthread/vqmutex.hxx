#pragma once
// The middleware's plain mutex: a thin owner of one POSIX mutex, always shared
// through a boost::shared_ptr and taken through VQLockGuard or VQTryLockGuard,
// so that a lock outlives its owner for as long as a guard still holds it.

#include <boost/shared_ptr.hpp>

#include <pthread.h>

namespace VQ {

class VQCondition;
class VQTryLockGuard;

class VQMutex {
 public:
  static boost::shared_ptr<VQMutex> create();
  virtual ~VQMutex();

  VQMutex(const VQMutex&) = delete;
  VQMutex& operator=(const VQMutex&) = delete;

  void lock();
  void unlock();

 private:
  VQMutex();
  friend class VQCondition;     // waits on the POSIX mutex itself
  friend class VQTryLockGuard;  // tries it without waiting

  pthread_mutex_t mutex;
};

}  // namespace VQ

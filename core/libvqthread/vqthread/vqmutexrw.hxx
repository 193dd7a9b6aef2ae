#pragma once
// The middleware's read-write lock: a thin owner of one POSIX read-write lock,
// shared through a boost::shared_ptr and taken through VQReadLockGuard or
// VQWriteLockGuard (the broker's global module listing alone calls writeLock
// and unlock directly).

#include <boost/shared_ptr.hpp>

#include <pthread.h>

namespace VQ {

class VQMutexRW {
 public:
  static boost::shared_ptr<VQMutexRW> create();
  virtual ~VQMutexRW();

  VQMutexRW(const VQMutexRW&) = delete;
  VQMutexRW& operator=(const VQMutexRW&) = delete;

  void readLock();
  void writeLock();
  void unlock();

 private:
  VQMutexRW();

  pthread_rwlock_t lock;
};

}  // namespace VQ

#pragma once
// Scoped read lock of a VQMutexRW, held until the end of the scope (no early
// release). Holds the lock's shared pointer so the lock outlives its owner.

#include <vqthread/vqmutexrw.hxx>

#include <boost/shared_ptr.hpp>

namespace VQ {

class VQReadLockGuard {
 public:
  explicit VQReadLockGuard(boost::shared_ptr<VQMutexRW> lock);
  ~VQReadLockGuard();

  VQReadLockGuard(const VQReadLockGuard&) = delete;
  VQReadLockGuard& operator=(const VQReadLockGuard&) = delete;

 private:
  boost::shared_ptr<VQMutexRW> heldLock;
};

}  // namespace VQ

#pragma once
// Scoped write lock of a VQMutexRW, held until the end of the scope (no early
// release). Holds the lock's shared pointer so the lock outlives its owner.

#include <vqthread/vqmutexrw.hxx>

#include <boost/shared_ptr.hpp>

namespace VQ {

class VQWriteLockGuard {
 public:
  explicit VQWriteLockGuard(boost::shared_ptr<VQMutexRW> lock);
  ~VQWriteLockGuard();

  VQWriteLockGuard(const VQWriteLockGuard&) = delete;
  VQWriteLockGuard& operator=(const VQWriteLockGuard&) = delete;

 private:
  boost::shared_ptr<VQMutexRW> heldLock;
};

}  // namespace VQ

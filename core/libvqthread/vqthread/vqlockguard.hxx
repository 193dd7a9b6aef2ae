#pragma once
// Scoped owner of a locked VQMutex. It holds the mutex's shared pointer, so the
// mutex stays alive while locked even if its owner drops it; unlock() releases
// early, after which the end of the scope does nothing.

#include <vqthread/vqmutex.hxx>

#include <boost/shared_ptr.hpp>

namespace VQ {

class VQLockGuard {
 public:
  explicit VQLockGuard(boost::shared_ptr<VQMutex> mutex);
  ~VQLockGuard();

  VQLockGuard(const VQLockGuard&) = delete;
  VQLockGuard& operator=(const VQLockGuard&) = delete;

  // Unlocks and drops the mutex; a second call does nothing.
  void unlock();

 private:
  boost::shared_ptr<VQMutex> heldMutex;
};

}  // namespace VQ

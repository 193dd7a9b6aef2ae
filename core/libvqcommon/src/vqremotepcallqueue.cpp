/*
 * Keeps pending remote calls in arrival order behind a read-write lock. Neither end waits for room
 * or work: push drops a call when the queue is over its limit, and pop returns a null pointer when
 * it is empty.
 */
#include <vqcommon/vqremotepcallqueue.hxx>

#include <vqerrors/writeline.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>

#include <boost/make_shared.hpp>

namespace VQ {

VQRemotePCallQueue::VQRemotePCallQueue() : lock(VQMutexRW::create()) {}

void VQRemotePCallQueue::push(boost::shared_ptr<VQValue> connection, const VQValue& params,
                              const std::string& method) {
  // Made before the lock: a caller never holds it over a copy of arguments.
  const boost::shared_ptr<VQRemotePCallElement> element = boost::make_shared<VQRemotePCallElement>(
      VQRemotePCallElement{params, method, std::move(connection)});
  bool dropped = false;
  {
    VQWriteLockGuard guard(lock);
    if (calls.size() > kMaxQueued) {
      dropped = true;
    } else {
      calls.push_back(element);
    }
  }
  // Written after the guard's scope ends, so no other thread waits on the lock during the logging.
  if (dropped) writeLine("max remote connection reach " + method + " call ignored");
}

boost::shared_ptr<VQRemotePCallElement> VQRemotePCallQueue::pop() {
  boost::shared_ptr<VQRemotePCallElement> front;
  VQWriteLockGuard guard(lock);
  if (calls.empty()) return front;
  front = calls.front();
  calls.pop_front();
  return front;
}

// Only a snapshot: another thread may pop before the caller acts on it.
std::size_t VQRemotePCallQueue::size() const {
  VQReadLockGuard guard(lock);
  return calls.size();
}

}  // namespace VQ

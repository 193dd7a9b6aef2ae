#pragma once
// The state a pool shares with its workers: the task queue, the wake-up mutex
// and condition of idle workers, the busy counter and the link back to the pool.
//
// Workers own this state and never own the pool: they reach the pool only
// through withPool, which the pool's destruction closes. So the pool always ends
// on the thread that drops its last reference (which then waits for the
// workers), and never, by a worker's passing reference, on a worker.

#include <vqthread/vqcondition.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqtask.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <deque>

namespace VQ {

class VQThreadPool;

namespace detail {

class VQWorkQueue {
 public:
  using Tasks = std::deque<boost::shared_ptr<VQTask>>;

  VQWorkQueue();

  VQWorkQueue(const VQWorkQueue&) = delete;
  VQWorkQueue& operator=(const VQWorkQueue&) = delete;

  // Appends at the back; false once closed, so a push racing with a shutdown
  // either lands before the queue is emptied or is refused.
  bool push(boost::shared_ptr<VQTask> task);
  // The oldest task or none; when more remain another idle worker is woken.
  // A task handed out counts busy until the taker calls addBusy(-1).
  boost::shared_ptr<VQTask> take();
  // Refuses further pushes and hands back what was queued, so the caller
  // destroys the dropped tasks outside the queue mutex.
  Tasks close();
  std::size_t size() const;

  void wakeOne();
  void wakeAll();
  // Blocks until woken, unless `stop` is set or a task is queued. Checking both
  // under the wake-up mutex is what keeps a wake-up from being missed: a pusher
  // signals under the same mutex after its push.
  void waitForWork(const std::atomic<bool>& stop);

  void addBusy(int delta) { busy.fetch_add(delta); }
  int busyCount() const { return busy.load(); }

  // Calls `call` with the pool while the pool lives.
  template <typename Call>
  void withPool(Call&& call) {
    VQReadLockGuard guard(access);
    if (pool != nullptr) call(*pool);
  }
  // Set by the pool's constructor; cleared first thing by its destructor, which
  // waits for the calls in progress.
  void setPool(VQThreadPool* owner);

 private:
  bool empty() const;

  boost::shared_ptr<VQMutex> queueMutex;
  Tasks tasks;   // under queueMutex
  bool closed;   // under queueMutex
  boost::shared_ptr<VQMutex> wakeMutex;
  boost::shared_ptr<VQCondition> wakeCondition;
  std::atomic<int> busy;
  boost::shared_ptr<VQMutexRW> access;
  VQThreadPool* pool;  // under access
};

}  // namespace detail
}  // namespace VQ

#pragma once
// The state a pool shares with its workers: the task queue and the idle
// workers waiting for it under one mutex, the busy count and the link back to
// the pool.
//
// One mutex, not a queue mutex and a wake-up mutex: a worker looks at the
// queue and starts waiting in one step, and a pusher wakes a worker only when
// one is waiting, after letting go of the mutex, so the woken worker does not
// block on it at once.
//
// Workers own this state and never own the pool: they reach the pool only
// through withPool, which the pool's destruction closes. So the pool always ends
// on the thread that drops its last reference (which then waits for the
// workers), and never, by a worker's passing reference, on a worker.

#include <vqthread/vqcondition.hxx>
#include <vqthread/vqmutex.hxx>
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
  // either lands before the queue is emptied or is refused. `wake` tells
  // whether a worker waits for it: the caller then calls wakeOne.
  bool push(boost::shared_ptr<VQTask> task, bool& wake);
  // For a worker: the oldest task, waiting while there is none; none once
  // `stop` is set. `finishedOne` ends the busy count of the task the worker
  // ran before, in the same hold of the mutex. The task handed out counts busy
  // until the next call, or endBusy when the worker stops without one.
  boost::shared_ptr<VQTask> next(const std::atomic<bool>& stop, bool finishedOne);
  // The oldest task or none, at once; for whoever runs a task outside the
  // workers, so it does not count busy.
  boost::shared_ptr<VQTask> takeOldest();
  // Refuses further pushes and hands back what was queued, so the caller
  // destroys the dropped tasks outside the mutex.
  Tasks close();
  // Read without the mutex, so at once stale.
  std::size_t size() const { return queued.load(); }

  // Wakes one waiting worker; called without the mutex.
  void wakeOne();
  // Wakes every waiting worker, for one whose stop flag was set: the flag is
  // set before, and read under the mutex, so no worker starts a wait after
  // missing both.
  void wakeAll();

  void endBusy() { busy.fetch_sub(1); }
  int busyCount() const { return busy.load(); }

  // Calls `call` with the pool while the pool lives.
  template <typename Call>
  void withPool(Call&& call) {
    const Calling inside(calling);
    if (VQThreadPool* owner = pool.load()) call(*owner);
  }
  // Set by the pool's constructor; cleared first thing by its destructor,
  // which then waits for the calls in progress.
  void setPool(VQThreadPool* owner);

 private:
  // Counts a call into the pool for its whole length, however it ends.
  class Calling {
   public:
    explicit Calling(std::atomic<int>& count) : callCount(count) { callCount.fetch_add(1); }
    ~Calling() { callCount.fetch_sub(1); }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;

   private:
    std::atomic<int>& callCount;
  };

  boost::shared_ptr<VQMutex> mutex;
  boost::shared_ptr<VQCondition> workAvailable;
  Tasks tasks;                      // under mutex
  bool closed;                      // under mutex
  int idle;                         // workers waiting, under mutex
  std::atomic<std::size_t> queued;  // tasks.size(), written under mutex
  std::atomic<int> busy;
  std::atomic<int> calling;
  std::atomic<VQThreadPool*> pool;
};

}  // namespace detail
}  // namespace VQ

#pragma once
// The state a pool shares with its workers: the task queue, the wake-up mutex
// and condition of idle workers, and the busy counter. Workers hold it strongly
// and the pool only weakly, so an idle worker never keeps its pool alive and a
// pool may die while its workers still wind down.

#include <vqthread/vqcondition.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqtask.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <deque>

namespace VQ {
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

 private:
  bool empty() const;

  boost::shared_ptr<VQMutex> queueMutex;
  Tasks tasks;   // under queueMutex
  bool closed;   // under queueMutex
  boost::shared_ptr<VQMutex> wakeMutex;
  boost::shared_ptr<VQCondition> wakeCondition;
  std::atomic<int> busy;
};

}  // namespace detail
}  // namespace VQ

#pragma once
// Watches a VQThreadPool and decides its growth: at every enqueue and after
// every batch of finished tasks it adds one worker when at most one is idle or
// more tasks are queued than workers are idle, and refuses to while 190 or
// more are busy.

#include <vqthread/vqtask.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>

namespace VQ {

class VQThreadPool;

class VQMonitor {
 public:
  // No worker is added while this many or more are busy.
  static constexpr int kBusyLimit = 190;

  // The pool owns its monitor and only the pool calls it, so the monitor refers
  // back to it without owning it: neither keeps the other alive.
  VQMonitor(VQThreadPool* pool, int batch);
  virtual ~VQMonitor();

  VQMonitor(const VQMonitor&) = delete;
  VQMonitor& operator=(const VQMonitor&) = delete;

  // Counts one finished task; every `batch` tasks the pool is checked.
  void addTask(const boost::shared_ptr<VQTask>& task);
  // Grows the pool by one worker when at most one is idle or the queued tasks
  // outnumber the idle workers.
  void checkPool();

 private:
  VQThreadPool* watchedPool;
  int taskBatch;
  // Finished tasks; wraps around after 2^32, which shifts one batch once.
  std::atomic<unsigned> finished;
};

}  // namespace VQ

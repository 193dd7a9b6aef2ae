#pragma once
// The pool of worker threads on which a broker runs all of its background work:
// a first-in, first-out queue of VQTask objects and POSIX workers that grow by
// one whenever at most one is idle or queued tasks outnumber the idle ones (up
// to maxThreads) and never shrink. A worker counts busy from the moment it
// takes a task until it looks at the queue again.
//
// Always held by a boost::shared_ptr; the workers never own it. shutdown() drops
// the queued tasks, stops the workers, makes enqueue() refuse and waits for
// every worker's thread to end, except the calling one when a task of the pool
// shuts it down; a task that ignores its exitTask() keeps shutdown waiting
// until its run() returns.

#include <vqthread/vqmonitor.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqtask.hxx>
#include <vqthread/vqthread.hxx>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <vector>

namespace VQ {

namespace detail {
class VQWorkQueue;
}

class VQThreadPool : public boost::enable_shared_from_this<VQThreadPool> {
 public:
  // The broker passes (10 or 1, 200, 50).
  VQThreadPool(int threads, int maxThreads, int batch);
  virtual ~VQThreadPool();

  VQThreadPool(const VQThreadPool&) = delete;
  VQThreadPool& operator=(const VQThreadPool&) = delete;

  // Creates the monitor and launches the first `threads` workers. A worker that
  // cannot be created leaves the pool with those launched so far and throws a
  // VQError.
  void init(int threads);
  // Queues `task` and wakes a waiting worker, if one waits; false, and nothing
  // queued, once the pool is shut down. A task accepted here runs unless a shutdown drops it from
  // the queue first.
  bool enqueue(boost::shared_ptr<VQTask> task);
  // Adds up to `delta` workers; true when all were added. A worker that cannot
  // be created is logged and ends the growth.
  bool resize(int delta);
  // Drops the queued tasks, asks the running ones to stop (exitTask) and waits
  // for every worker to end; `force` cancels their threads instead of waiting
  // for the tasks to return. The pool cannot be restarted.
  void shutdown(bool force);

  // The oldest queued task, taken out of the queue, or none; the workers take
  // theirs through the queue itself.
  boost::shared_ptr<VQTask> getTask();
  // Used by the workers.
  void taskFinished(const boost::shared_ptr<VQTask>& task);

  int getThreadCount() const { return threadCount.load(); }
  int getBusyCount() const;
  int getQueueSize() const;

 private:
  void launchWorker(int index);
  std::vector<boost::shared_ptr<VQThread>> takeWorkers();

  std::vector<boost::shared_ptr<VQThread>> workers;  // under resizeMutex
  boost::shared_ptr<detail::VQWorkQueue> queue;
  std::atomic<int> threadCount;
  int maxThreads;
  boost::shared_ptr<VQMonitor> monitor;
  boost::shared_ptr<VQMutex> resizeMutex;
  int monitorBatch;
};

}  // namespace VQ

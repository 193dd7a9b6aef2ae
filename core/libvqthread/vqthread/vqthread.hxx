#pragma once
// One worker of a VQThreadPool: a POSIX thread with a 640 KiB stack that takes
// tasks from the pool's queue, oldest first, until it is told to stop.
//
// The worker's thread keeps its own VQThread alive while it loops and never
// owns the pool, so a pool ends where its last owner drops it. That may be one
// of the pool's own workers (a broker shut down from a request it serves): that
// worker then finishes its task and ends on its own instead of being waited for.

#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqtask.hxx>

#include <ko/os.hxx>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace VQ {

namespace detail {
class VQWorkQueue;
}

class VQThread : public boost::enable_shared_from_this<VQThread> {
 public:
  // The stack size of every worker, 655360 bytes.
  static constexpr std::size_t kStackSize = 0xA0000;

  VQThread(int index, const boost::shared_ptr<detail::VQWorkQueue>& queue);
  // Stops the worker and waits for its thread, unless called on that thread.
  virtual ~VQThread();

  VQThread(const VQThread&) = delete;
  VQThread& operator=(const VQThread&) = delete;

  // Starts the POSIX thread; logs and throws a VQError when it cannot be made.
  void launch();
  // Sets the stop flag and asks the current task, if any, to stop.
  void kill();
  // Waits for the thread to end; on the worker's own thread it detaches instead.
  void join();
  // Cancels the POSIX thread (a forced shutdown); never the calling thread.
  void cancel();

  bool isStopped() const { return stop.load(); }
  bool isCurrentThread() const;

 private:
  static void* threadMain(void* self);
  void loop();
  void takeTask(const boost::shared_ptr<VQTask>& task);
  void runTask(const boost::shared_ptr<VQTask>& task);
  void clearCurrentTask();

  boost::shared_ptr<detail::VQWorkQueue> poolQueue;  // the tasks, and where idle workers wait
  boost::shared_ptr<VQMutexRW> taskLock;
  int poolIndex;
  boost::shared_ptr<VQTask> currentTask;  // under taskLock
  std::atomic<bool> stop;
  ko::os::timeval startTime;
  pthread_t handle;
  std::atomic<bool> joinable;
};

}  // namespace VQ

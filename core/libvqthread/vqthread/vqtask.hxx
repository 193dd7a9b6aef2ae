#pragma once
// The base of every piece of work run by a VQThreadPool: the accept loop,
// served requests, asynchronous calls. A subclass gives run(); exitTask() is
// the request to stop, called from another thread when the pool shuts down
// while the task runs, so a long-running task must honour it.

#include <ko/os.hxx>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <mutex>
#include <string>

namespace VQ {

class VQThread;

class VQTask {
 public:
  enum State { kCreated = 0, kRunning = 1, kFinished = 2 };

  VQTask();
  virtual ~VQTask();

  VQTask(const VQTask&) = delete;
  VQTask& operator=(const VQTask&) = delete;

  virtual void run() = 0;
  // Asked to stop; runs concurrently with run(). Empty here.
  virtual void exitTask();
  virtual const std::string& getName() const;

  void setName(const std::string& name);

  // The worker that took the task; empty until then and after that worker ends.
  void setThread(const boost::weak_ptr<VQThread>& thread);
  boost::weak_ptr<VQThread> getThread() const;

  // kCreated, kRunning or kFinished; a task dropped by a shutdown stays kCreated.
  int getState() const { return state.load(); }
  void setState(int value) { state.store(value); }

  // Set by tasks handed over entirely: the pool keeps no reference to them once
  // they have run.
  void setReleaseAfterRun(bool value) { releaseAfterRun = value; }

 private:
  bool releaseAfterRun;
  std::string name;
  ko::os::timeval startTime;
  std::atomic<int> state;
  mutable std::mutex threadMutex;  // the worker sets it while others may read it
  boost::weak_ptr<VQThread> thread;
};

}  // namespace VQ

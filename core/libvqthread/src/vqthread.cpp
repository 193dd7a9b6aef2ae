#include <vqthread/vqthread.hxx>
#include <vqthread/vqthreadpool.hxx>
#include <vqthread/detail/vqworkerstack.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>

#include "vqcancelwindow.hxx"
#include "vqworkqueue.hxx"

#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>

#include <sched.h>

#include <exception>
#include <memory>

namespace VQ {

namespace {

// Both logged and thrown.
const char kTooManyThreads[] =
    "Aborting creating thread, pthread_create error. Too much thread asked";

std::atomic<std::size_t> stackSize{VQThread::kStackSize};

// The worker whose loop runs on this thread, if any.
thread_local const VQThread* currentWorker = nullptr;

// Ends the busy count that taking a task began when the task's run is cut
// short (a forced shutdown cancels it); otherwise the worker's next look at
// the queue ends it, under the queue's mutex it takes anyway.
class BusyMark {
 public:
  explicit BusyMark(detail::VQWorkQueue& queue) : busyQueue(&queue) {}
  ~BusyMark() {
    if (busyQueue) busyQueue->endBusy();
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

  void handOver() { busyQueue = nullptr; }

 private:
  detail::VQWorkQueue* busyQueue;
};

// Owns a set of POSIX thread attributes.
class ThreadAttributes {
 public:
  ThreadAttributes() {
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, detail::workerStackSize());
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    sched_param priority{};
    priority.sched_priority = 0;
    pthread_attr_setschedparam(&attributes, &priority);
  }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  const pthread_attr_t* get() const { return &attributes; }

 private:
  pthread_attr_t attributes;
};

void reportCaught(const char* text) {
  writeLine(std::string("VQThread::runTask: catching this error: ") + text);
}

// Runs `work`, reporting whatever escapes it on one line. The unwinding of a
// cancelled thread must pass through untouched: it is no C++ exception, so
// there is no current exception object to hand out for it. (Naming it in a
// catch binds a reference to no object, and asking its type reads memory of
// the thread's descriptor that is no exception header.)
template <typename Work>
void runReported(Work&& work) {
  try {
    work();
  } catch (const VQError& error) {
    reportCaught(error.what());
  } catch (const std::exception& error) {
    reportCaught(error.what());
  } catch (...) {
    if (!std::current_exception()) throw;
    reportCaught("unknown exception");
  }
}

}  // namespace

namespace detail {

std::size_t workerStackSize() { return stackSize.load(); }

std::size_t setWorkerStackSize(std::size_t bytes) { return stackSize.exchange(bytes); }

}  // namespace detail

VQThread::VQThread(int index, const boost::shared_ptr<detail::VQWorkQueue>& queue)
    : poolQueue(queue),
      taskLock(VQMutexRW::create()),
      poolIndex(index),
      stop(false),
      startTime{},
      handle(),
      joinable(false) {}

VQThread::~VQThread() {
  stop.store(true);
  poolQueue->wakeAll();
  join();
  if (currentTask) currentTask->setThread(boost::weak_ptr<VQThread>());
}

void VQThread::launch() {
  ThreadAttributes attributes;
  ko::os::gettimeofday(&startTime);
  // The thread gets a weak reference of its own: if this object dies before
  // the thread starts, the thread finds out instead of touching freed memory.
  auto self = std::make_unique<boost::weak_ptr<VQThread>>(weak_from_this());
  if (pthread_create(&handle, attributes.get(), &VQThread::threadMain, self.get()) != 0) {
    VQ_LOG(ko::log::error, "core.thread", "VQ::VQThread::launch") << kTooManyThreads;
    VQ_THROW("pthread", "pthread", kTooManyThreads);
  }
  self.release();  // now owned by the thread
  joinable.store(true);
}

void* VQThread::threadMain(void* argument) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  boost::shared_ptr<VQThread> self;
  {
    std::unique_ptr<boost::weak_ptr<VQThread>> weak(
        static_cast<boost::weak_ptr<VQThread>*>(argument));
    self = weak->lock();
  }
  if (!self) {
    // Readers of the log know this line by the category and name of the
    // worker loop it has always come from, not by this function.
    VQ_LOG(ko::log::error, "VQThread", "VQ::_VQ_Thread_Pool_Atom") << "cannot create thread";
    return nullptr;
  }
  currentWorker = self.get();
  self->loop();
  return nullptr;
}

void VQThread::loop() {
  bool finishedOne = false;
  // The task of each round is released at the end of its round, before the
  // worker looks for the next one.
  while (boost::shared_ptr<VQTask> task = poolQueue->next(stop, finishedOne)) {
    BusyMark busy(*poolQueue);
    takeTask(task);
    runTask(task);
    busy.handOver();
    finishedOne = true;
  }
}

void VQThread::takeTask(const boost::shared_ptr<VQTask>& task) {
  bool stopped = false;
  {
    VQWriteLockGuard guard(taskLock);
    currentTask = task;
    stopped = stop.load();
  }
  task->setThread(weak_from_this());
  // A kill that came between taking the task and recording it found no task to
  // stop; pass its request on so that a long task still ends.
  if (stopped) runReported([&task] { task->exitTask(); });
}

void VQThread::runTask(const boost::shared_ptr<VQTask>& task) {
  // Only this thread changes the current task, so running it needs no lock.
  task->setState(VQTask::kRunning);
  runReported([&task] {
    const detail::VQCancelWindow window;
    task->run();
  });
  task->setState(VQTask::kFinished);
  poolQueue->withPool([&task](VQThreadPool& pool) { pool.taskFinished(task); });
  clearCurrentTask();
}

void VQThread::clearCurrentTask() {
  boost::shared_ptr<VQTask> finished;  // destroyed outside the lock
  VQWriteLockGuard guard(taskLock);
  finished.swap(currentTask);
}

void VQThread::kill() {
  VQReadLockGuard guard(taskLock);
  stop.store(true);
  if (currentTask) {
    boost::shared_ptr<VQTask> task = currentTask;
    runReported([&task] { task->exitTask(); });
  }
}

void VQThread::join() {
  if (!joinable.exchange(false)) return;
  // A worker never waits for itself: the last reference to its pool may be
  // dropped inside one of its own tasks.
  if (isCurrentThread()) {
    pthread_detach(handle);
  } else {
    pthread_join(handle, nullptr);
  }
}

void VQThread::cancel() {
  if (joinable.load() && !isCurrentThread()) pthread_cancel(handle);
}

bool VQThread::isCurrentThread() const { return currentWorker == this; }

}  // namespace VQ

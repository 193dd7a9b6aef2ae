#include <vqthread/vqthreadpool.hxx>
#include <vqthread/vqlockguard.hxx>

#include "vqworkqueue.hxx"

#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <utility>

namespace VQ {

namespace {

using Workers = std::vector<boost::shared_ptr<VQThread>>;

void joinAll(const Workers& workers) {
  for (const boost::shared_ptr<VQThread>& worker : workers)
    if (worker) worker->join();
}

}  // namespace

VQThreadPool::VQThreadPool(int threads, int threadLimit, int batch)
    : workers(static_cast<std::size_t>(std::max({threads, threadLimit, 0}))),
      queue(boost::make_shared<detail::VQWorkQueue>()),
      threadCount(std::max(threads, 0)),
      maxThreads(std::max(threadLimit, 0)),
      resizeMutex(VQMutex::create()),
      monitorBatch(batch) {
  queue->setPool(this);
}

VQThreadPool::~VQThreadPool() {
  if (threadCount.load() != 0) {
    writeLine(
        "VQThreadPool::~VQThreadPool : trying to delete a Thread Pool without shutting it down. "
        "Shutting down the Thread Pool ");
    shutdown(false);
  }
  // Waits for a worker still reporting a finished task (one that shut the
  // pool down from its own task, and so was not waited for), then cuts it off.
  queue->setPool(nullptr);
}

void VQThreadPool::init(int threads) {
  monitor = boost::make_shared<VQMonitor>(this, monitorBatch);
  VQLockGuard guard(resizeMutex);
  const int wanted = std::min(std::max(threads, 0), static_cast<int>(workers.size()));
  for (int i = 0; i < wanted; ++i) {
    try {
      launchWorker(i);
    } catch (const VQError&) {
      threadCount.store(i);  // the pool keeps the workers it has
      throw;
    }
  }
  threadCount.store(wanted);
}

void VQThreadPool::launchWorker(int index) {
  boost::shared_ptr<VQThread> worker = boost::make_shared<VQThread>(index, queue);
  worker->launch();
  workers[static_cast<std::size_t>(index)] = std::move(worker);
}

bool VQThreadPool::enqueue(boost::shared_ptr<VQTask> task) {
  if (!task || threadCount.load() == 0) return false;
  bool wake = false;
  if (!queue->push(std::move(task), wake)) return false;  // a shutdown got there first
  if (monitor) monitor->checkPool();
  // No worker waits: each busy one looks at the queue before it waits again.
  if (wake) queue->wakeOne();
  return true;
}

bool VQThreadPool::resize(int delta) {
  VQLockGuard guard(resizeMutex);
  if (threadCount.load() == 0) return false;
  if (delta <= 0) return delta == 0;  // the pool never shrinks
  for (int added = 0; added < delta; ++added) {
    const int count = threadCount.load();
    if (count >= maxThreads) return false;
    try {
      launchWorker(count);
    } catch (const VQError&) {
      // Already logged by the launch. The task that asked for growth stays
      // queued for the workers there are.
      return false;
    }
    threadCount.store(count + 1);
  }
  return true;
}

Workers VQThreadPool::takeWorkers() {
  Workers taken;
  VQLockGuard guard(resizeMutex);
  threadCount.store(0);  // from here on resize adds nobody
  for (boost::shared_ptr<VQThread>& worker : workers)
    if (worker) taken.push_back(std::move(worker));
  return taken;
}

void VQThreadPool::shutdown(bool force) {
  // Destroyed here, outside the queue mutex: a task's destructor may do real work.
  detail::VQWorkQueue::Tasks dropped = queue->close();
  dropped.clear();

  Workers stopping = takeWorkers();
  for (const boost::shared_ptr<VQThread>& worker : stopping) worker->kill();
  queue->wakeAll();
  if (force) {
    for (const boost::shared_ptr<VQThread>& worker : stopping) worker->cancel();
  }
  // A stopped pool holds no thread, even while its owner keeps it (the broker
  // manager keeps every retired broker): the workers end here, each after its
  // current task, no lock held. A worker shutting down its own pool is not
  // waited for; it ends once its task returns.
  joinAll(stopping);
}

boost::shared_ptr<VQTask> VQThreadPool::getTask() { return queue->takeOldest(); }

void VQThreadPool::taskFinished(const boost::shared_ptr<VQTask>& task) {
  if (monitor) monitor->addTask(task);
}

int VQThreadPool::getBusyCount() const { return queue->busyCount(); }

int VQThreadPool::getQueueSize() const { return static_cast<int>(queue->size()); }

}  // namespace VQ

#include "vqworkqueue.hxx"
#include "vqcancelwindow.hxx"

#include <vqthread/vqlockguard.hxx>

#include <thread>
#include <utility>

namespace VQ {
namespace detail {

namespace {

// Counts the worker idle while it waits, however the wait ends (a forced
// shutdown cancels it there).
class IdleMark {
 public:
  explicit IdleMark(int& idle) : idleCount(idle) { ++idleCount; }
  ~IdleMark() { --idleCount; }
  IdleMark(const IdleMark&) = delete;
  IdleMark& operator=(const IdleMark&) = delete;

 private:
  int& idleCount;
};

}  // namespace

VQWorkQueue::VQWorkQueue()
    : mutex(VQMutex::create()),
      workAvailable(VQCondition::create()),
      closed(false),
      idle(0),
      queued(0),
      busy(0),
      calling(0),
      pool(nullptr) {}

void VQWorkQueue::setPool(VQThreadPool* owner) {
  pool.store(owner);
  if (owner) return;
  // A call that saw the pool finishes with it before the pool goes; the only
  // such calls left by now are those of a worker that stopped its own pool.
  while (calling.load() != 0) std::this_thread::yield();
}

bool VQWorkQueue::push(boost::shared_ptr<VQTask> task, bool& wake) {
  VQLockGuard guard(mutex);
  if (closed) return false;
  tasks.push_back(std::move(task));
  queued.store(tasks.size());
  wake = idle > 0;
  return true;
}

boost::shared_ptr<VQTask> VQWorkQueue::next(const std::atomic<bool>& stop, bool finishedOne) {
  boost::shared_ptr<VQTask> task;
  VQLockGuard guard(mutex);
  if (finishedOne) busy.fetch_sub(1);
  while (tasks.empty()) {
    if (stop.load()) return task;
    const IdleMark waiting(idle);
    const VQCancelWindow window;
    workAvailable->wait(mutex);
  }
  if (stop.load()) return task;
  task = std::move(tasks.front());
  tasks.pop_front();
  queued.store(tasks.size());
  // Counted busy before the queue lets go of it, so that queued plus busy
  // never misses a task in a worker's hands (the pool's growth adds them up).
  busy.fetch_add(1);
  return task;
}

boost::shared_ptr<VQTask> VQWorkQueue::takeOldest() {
  boost::shared_ptr<VQTask> task;
  VQLockGuard guard(mutex);
  if (tasks.empty()) return task;
  task = std::move(tasks.front());
  tasks.pop_front();
  queued.store(tasks.size());
  return task;
}

VQWorkQueue::Tasks VQWorkQueue::close() {
  Tasks dropped;
  VQLockGuard guard(mutex);
  closed = true;
  dropped.swap(tasks);
  queued.store(0);
  return dropped;
}

void VQWorkQueue::wakeOne() { workAvailable->signal(); }

void VQWorkQueue::wakeAll() {
  VQLockGuard guard(mutex);
  workAvailable->broadcast();
}

}  // namespace detail
}  // namespace VQ

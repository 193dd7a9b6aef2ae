#include "vqworkqueue.hxx"

#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>

#include <utility>

namespace VQ {
namespace detail {

VQWorkQueue::VQWorkQueue()
    : queueMutex(VQMutex::create()),
      closed(false),
      wakeMutex(VQMutex::create()),
      wakeCondition(VQCondition::create()),
      busy(0),
      access(VQMutexRW::create()),
      pool(nullptr) {}

void VQWorkQueue::setPool(VQThreadPool* owner) {
  VQWriteLockGuard guard(access);
  pool = owner;
}

bool VQWorkQueue::push(boost::shared_ptr<VQTask> task) {
  VQLockGuard guard(queueMutex);
  if (closed) return false;
  tasks.push_back(std::move(task));
  return true;
}

boost::shared_ptr<VQTask> VQWorkQueue::take() {
  boost::shared_ptr<VQTask> task;
  bool more = false;
  {
    VQLockGuard guard(queueMutex);
    if (tasks.empty()) return task;
    task = std::move(tasks.front());
    tasks.pop_front();
    // Counted busy before the queue lets go of it, so that queued plus busy
    // never misses a task in a worker's hands (the pool's growth adds them up).
    busy.fetch_add(1);
    more = !tasks.empty();
  }
  // The enqueuer's single signal may have gone to a worker that was not idle
  // yet; passing it on keeps a queued task from waiting beside an idle worker.
  if (more) wakeOne();
  return task;
}

VQWorkQueue::Tasks VQWorkQueue::close() {
  Tasks dropped;
  VQLockGuard guard(queueMutex);
  closed = true;
  dropped.swap(tasks);
  return dropped;
}

std::size_t VQWorkQueue::size() const {
  VQLockGuard guard(queueMutex);
  return tasks.size();
}

bool VQWorkQueue::empty() const { return size() == 0; }

void VQWorkQueue::wakeOne() {
  VQLockGuard guard(wakeMutex);
  wakeCondition->signal();
}

void VQWorkQueue::wakeAll() {
  VQLockGuard guard(wakeMutex);
  wakeCondition->broadcast();
}

void VQWorkQueue::waitForWork(const std::atomic<bool>& stop) {
  VQLockGuard guard(wakeMutex);
  if (stop.load() || !empty()) return;
  wakeCondition->wait(wakeMutex);
}

}  // namespace detail
}  // namespace VQ

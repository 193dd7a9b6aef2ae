#include <vqthread/vqmonitor.hxx>
#include <vqthread/vqthreadpool.hxx>

#include <vqerrors/writeline.hxx>

#include <string>

namespace VQ {

namespace {
// The line names the worker count plus this margin, as it always has.
constexpr int kReportedMargin = 5;
}  // namespace

VQMonitor::VQMonitor(VQThreadPool* pool, int batch)
    : watchedPool(pool), taskBatch(batch), finished(0) {}

VQMonitor::~VQMonitor() = default;

void VQMonitor::addTask(const boost::shared_ptr<VQTask>& /*task*/) {
  // The monitor keeps no reference to a counted task, whether or not it was
  // marked releaseAfterRun: the worker's release is the last one. Counted
  // without a lock: every worker passes here after each of its tasks.
  if (taskBatch <= 0) return;
  if ((finished.fetch_add(1) + 1) % static_cast<unsigned>(taskBatch) == 0) checkPool();
}

void VQMonitor::checkPool() {
  // The queue is read before the busy count: a worker taking a task in between
  // is then counted twice, which at worst adds a worker early, where the other
  // order could leave a task waiting with no worker to take it.
  const int queued = watchedPool->getQueueSize();
  const int busy = watchedPool->getBusyCount();
  const int count = watchedPool->getThreadCount();
  if (busy >= kBusyLimit) {
    writeLine("INFO: Thread limit reached: (" + std::to_string(busy) + "/" +
              std::to_string(count + kReportedMargin) + ")");
    return;
  }
  // Busy alone misses a burst: tasks queued faster than workers start look
  // like idle workers. One worker per check keeps up with one task per enqueue.
  const int idle = count - busy;
  if (idle <= 1 || queued > idle) watchedPool->resize(1);
}

}  // namespace VQ

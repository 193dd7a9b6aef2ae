#include <vqthread/vqmonitor.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqthreadpool.hxx>

#include "vqconsole.hxx"

#include <string>

namespace VQ {

namespace {
const char kLimitReached[] = "INFO: Thread limit reached: (";
// The line names the worker count plus this margin, as it always has.
constexpr int kReportedMargin = 5;
}  // namespace

VQMonitor::VQMonitor(VQThreadPool* pool, int batch)
    : pool(pool), batch(batch), finished(0), mutex(VQMutex::create()) {}

VQMonitor::~VQMonitor() = default;

void VQMonitor::addTask(const boost::shared_ptr<VQTask>& /*task*/) {
  // The monitor keeps no reference to a counted task, whether or not it was
  // marked releaseAfterRun: the worker's release is the last one.
  VQLockGuard guard(mutex);
  if (batch <= 0 || ++finished < batch) return;
  finished = 0;
  checkPool();
}

void VQMonitor::checkPool() {
  const int busy = pool->getBusyCount();
  const int count = pool->getThreadCount();
  if (busy >= kBusyLimit) {
    detail::writeLine(kLimitReached + std::to_string(busy) + "/" +
                      std::to_string(count + kReportedMargin) + ")");
    return;
  }
  if (busy + 1 >= count) pool->resize(1);
}

}  // namespace VQ

/*
 * Gives a task its defaults and creation time, and guards the weak link to its worker with a
 * mutex, so different threads may set and read it.
 */
#include <vqthread/vqtask.hxx>

namespace VQ {

VQTask::VQTask() : releaseAfterRun(false), name("undefined"), startTime{}, state(kCreated) {
  ko::os::gettimeofday(&startTime);
}

VQTask::~VQTask() = default;

// By default a stop request does nothing, and the task runs to its end.
void VQTask::exitTask() {}

const std::string& VQTask::getName() const { return name; }

void VQTask::setName(const std::string& value) { name = value; }

void VQTask::setThread(const boost::weak_ptr<VQThread>& value) {
  std::lock_guard<std::mutex> lock(threadMutex);
  thread = value;
}

boost::weak_ptr<VQThread> VQTask::getThread() const {
  std::lock_guard<std::mutex> lock(threadMutex);
  return thread;
}

}  // namespace VQ

#include <vqcommon/vqtaskmonitor.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqmethodinfo.hxx>
#include <vqcommon/vqmodulecore.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqvalue/vqxml.hxx>

#include <ko/os.hxx>

namespace VQ {

VQTaskMonitor::VQTaskMonitor(boost::weak_ptr<VQBroker> owner)
    : lock(VQMutex::create()), broker(std::move(owner)) {}

VQTaskMonitor::~VQTaskMonitor() {
  VQLockGuard guard(lock);
  tasks.clear();
}

void VQTaskMonitor::addTask(const TaskInfoPtr& task) {
  VQLockGuard guard(lock);
  // A call that starts while its broker shuts down is asked to stop as well,
  // or the shutdown would wait for it.
  if (stopping) task->stopRequested = true;
  tasks[task->id] = task;
}

void VQTaskMonitor::removeTask(int id) {
  VQLockGuard guard(lock);
  tasks.erase(id);
}

void VQTaskMonitor::recordTaskThread(const TaskInfoPtr& task) {
  VQLockGuard guard(lock);
  TaskInfoPtr stored = getTask(task->id);
  if (stored) stored->thread = std::this_thread::get_id();
}

VQTaskMonitor::TaskInfoPtr VQTaskMonitor::getTask(int id) const {
  auto found = tasks.find(id);
  return found == tasks.end() ? TaskInfoPtr() : found->second;
}

bool VQTaskMonitor::isRunning(int id) {
  VQLockGuard guard(lock);
  return tasks.count(id) != 0;
}

bool VQTaskMonitor::wait(int id, int timeoutMs) {
  // Only the sleeps count, so a wait lasts at least its time-out rounded up to
  // a whole poll; the lock is never held while sleeping. Wide enough that a
  // wait without limit on a task of the broker's whole life never overflows.
  long long elapsed = 0;
  while (isRunning(id)) {
    ko::os::msleep(kWaitPollMs);
    elapsed += kWaitPollMs;
    if (timeoutMs > 0 && elapsed >= timeoutMs) return true;
  }
  return false;
}

void VQTaskMonitor::stop(int id) {
  VQLockGuard guard(lock);
  TaskInfoPtr task = getTask(id);
  if (!task)
    VQ_THROW("VQTaskMonitor", "stop",
             "The method 'stop' has not been implement in your module. Module authors are "
             "encouraged to implement this method if they wish to allow long running methods to be "
             "stopped. Please see the documentation for further details.");
  task->stopRequested = true;
}

void VQTaskMonitor::stopAll() {
  VQLockGuard guard(lock);
  stopping = true;
  for (const auto& entry : tasks) {
    if (entry.second) entry.second->stopRequested = true;
  }
}

bool VQTaskMonitor::isStopRequested(int id) {
  VQLockGuard guard(lock);
  TaskInfoPtr task = getTask(id);
  return task && task->stopRequested;
}

int VQTaskMonitor::getTaskIdOfThread(const std::string& moduleName) {
  VQLockGuard guard(lock);
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& entry : tasks) {
    if (entry.second->thread == self && entry.second->moduleName == moduleName) return entry.first;
  }
  return -1;
}

std::string VQTaskMonitor::taskXml(const detail::VQTaskInfo& task) const {
  // Module and method names come from callers, possibly remote: escaped.
  std::string method = makeXmlElement("name", escapeXmlText(task.methodName));
  boost::shared_ptr<VQBroker> owner = getBroker();
  boost::shared_ptr<VQModuleCore> module =
      owner ? owner->getModuleByName(task.moduleName) : boost::shared_ptr<VQModuleCore>();
  VQMethodInfoPtr record = module ? module->findMethod(task.methodName) : VQMethodInfoPtr();
  if (record) method += makeXmlElement("description", escapeXmlText(record->description));
  return makeXmlElement("moduleName", escapeXmlText(task.moduleName)) +
         makeXmlElement("method", method);
}

std::string VQTaskMonitor::getTasksXml() {
  VQLockGuard guard(lock);
  std::string running;
  for (const auto& entry : tasks) {
    if (!entry.second || isHiddenModule(entry.second->methodName)) continue;
    running += makeXmlElement("task", taskXml(*entry.second));
  }
  return makeXmlElement("tasks", running);
}

VQValue VQTaskMonitor::getDebugTaskList() {
  VQLockGuard guard(lock);
  VQValue list;
  list.arraySetSize(0);
  for (const VQValue& entry : debugEntries) list.arrayPush(entry);
  return list;
}

boost::shared_ptr<VQBroker> VQTaskMonitor::getBroker() const { return broker.lock(); }

}  // namespace VQ

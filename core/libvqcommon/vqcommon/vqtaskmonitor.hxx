#pragma once
// A broker's record of the calls it runs, by task id: what "wait", "isRunning"
// and "stop" answer about, what long-running methods poll to see a stop
// request, and the task list of the broker page.

#include <vqcommon/vqtaskinfo.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <string>
#include <vector>

namespace VQ {

class VQBroker;
class VQMutex;

class VQTaskMonitor {
 public:
  typedef boost::shared_ptr<detail::VQTaskInfo> TaskInfoPtr;

  explicit VQTaskMonitor(boost::weak_ptr<VQBroker> broker);
  ~VQTaskMonitor();
  VQTaskMonitor(const VQTaskMonitor&) = delete;
  VQTaskMonitor& operator=(const VQTaskMonitor&) = delete;

  // Stores the record under its id, replacing one stored there.
  void addTask(const TaskInfoPtr& task);
  void removeTask(int id);
  // The calling thread becomes the stored record's thread.
  void recordTaskThread(const TaskInfoPtr& task);

  bool isRunning(int id);
  // Waits until `id` is no longer running; true when `timeoutMs` (0 or less:
  // no limit) ended the wait first.
  bool wait(int id, int timeoutMs);
  // Asks a running task to stop; it ends only if it polls isStopRequested.
  void stop(int id);
  // Asks every recorded task to stop, and every task recorded from now on:
  // what the broker's shutdown does before it waits for its pool.
  void stopAll();
  bool isStopRequested(int id);
  // The id of the task of `moduleName` that the calling thread runs, or -1.
  int getTaskIdOfThread(const std::string& moduleName);

  std::string getTasksXml();
  VQValue getDebugTaskList();
  boost::shared_ptr<VQBroker> getBroker() const;

  // How long each poll of wait sleeps.
  static constexpr int kWaitPollMs = 40;

 private:
  // The caller holds `lock`.
  TaskInfoPtr getTask(int id) const;
  std::string taskXml(const detail::VQTaskInfo& task) const;

  std::map<int, TaskInfoPtr> tasks;
  boost::shared_ptr<VQMutex> lock;
  boost::weak_ptr<VQBroker> broker;
  std::vector<VQValue> debugEntries;
  bool stopping = false;  // under lock
};

}  // namespace VQ

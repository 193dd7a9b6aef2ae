#pragma once
// The record of one running task, shared by whoever issued it, the broker's
// task monitor and the work itself. The monitor's lock guards `thread` and
// `stopRequested` once the record is in the monitor.

#include <string>
#include <thread>

namespace VQ {
namespace detail {

struct VQTaskInfo {
  int id = -1;             // -1 until issued
  std::thread::id thread;  // the worker running the task; no thread until it starts
  std::string moduleName;
  std::string methodName;
  bool stopRequested = false;

  std::string getFullName() const { return moduleName + "::" + methodName; }
};

}  // namespace detail
}  // namespace VQ

#pragma once
// The record of one running task, shared by whoever issued it, the broker's
// task monitor and the work itself. The monitor's lock guards `thread` and
// `stopRequested` once the record is in the monitor.

#include <string>
#include <thread>

namespace VQ {
namespace detail {

struct VQTaskInfo {
  int id = -1;  // -1 until issued
  std::thread::id thread;  // the worker running the task; no thread until it starts
  std::string moduleName;
  std::string methodName;
  bool stopRequested = false;

  std::string getFullName() const { return moduleName + "::" + methodName; }
};

// The last id a broker issues before it starts again from 2.
constexpr int kLastTaskId = 2147483646;

// Draws the next task id from a broker's counter (held under its task-id
// lock): even ids from 2 up to kLastTaskId, then 2 again; never 0 or odd.
inline int nextTaskId(int& counter) {
  if (counter >= kLastTaskId) counter = 0;
  counter += 2;
  return counter;
}

}  // namespace detail
}  // namespace VQ

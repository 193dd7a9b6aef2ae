// The task monitor on its own: running ids, waits with and without a limit,
// stop requests, the thread's task and the task XML.

#include <vqcommon/vqtaskinfo.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqerrors/vqerror.hxx>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <thread>

namespace {

using VQ::VQTaskMonitor;
using VQ::detail::VQTaskInfo;
using Clock = std::chrono::steady_clock;

// Only these three fields are set here. Each call makes a new record, so a test that must hand the
// same record to two monitor calls keeps the pointer, as TaskOfTheCallingThread does with `mine`.
boost::shared_ptr<VQTaskInfo> task(int id, const std::string& module, const std::string& method) {
  auto info = boost::make_shared<VQTaskInfo>();
  info->id = id;
  info->moduleName = module;
  info->methodName = method;
  return info;
}

// The cast drops fractions, so 99.9 ms reads as 99, and a check for at least 100 passes only after
// 100 full milliseconds.
long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class TaskMonitorTest : public ::testing::Test {
 protected:
  // The weak pointer is empty, so no broker stands behind the monitor. GoogleTest builds a new
  // fixture for each test, which is why the tests can reuse ids such as 2 and 6.
  VQTaskMonitor monitor{boost::weak_ptr<VQ::VQBroker>()};
};

TEST_F(TaskMonitorTest, WaitOnAnIdThatIsNotRunningReturnsAtOnce) {
  const auto start = Clock::now();
  // A limit of 0 means no limit, so this call could hang if the monitor did not look for the id
  // first. Both waits share the 30 ms allowed below.
  EXPECT_FALSE(monitor.wait(8, 0));
  EXPECT_FALSE(monitor.wait(8, 1000));
  EXPECT_LT(millisecondsSince(start), 30) << "no poll sleep for an id that is not running";
}

// Without a limit and with one far off, the wait ends when the task does.
TEST_F(TaskMonitorTest, WaitEndsWithTheTask) {
  for (const int limit : {0, 10000}) {
    monitor.addTask(task(2, "M", "work"));
    std::thread finisher([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      monitor.removeTask(2);
    });
    const auto start = Clock::now();
    EXPECT_FALSE(monitor.wait(2, limit)) << "limit " << limit << ": the task ended, no time-out";
    const long waited = millisecondsSince(start);
    // Destroying a joinable std::thread ends the program, so the join comes before the checks.
    // EXPECT_FALSE above does not leave the test when it fails, so the join is still reached.
    finisher.join();
    EXPECT_GE(waited, 100) << "limit " << limit << ": the wait ended before the task";
    EXPECT_LT(waited, 10000) << "limit " << limit << ": the wait outlasted the task";
    EXPECT_FALSE(monitor.isRunning(2));
  }
}

TEST_F(TaskMonitorTest, WaitWithLimitTimesOutOnALongTask) {
  monitor.addTask(task(4, "M", "work"));
  const auto start = Clock::now();
  // True means the limit ran out while the task was still stored; false means the task had ended
  // or was never there.
  EXPECT_TRUE(monitor.wait(4, 100)) << "the limit ended the wait";
  EXPECT_GE(millisecondsSince(start), 100) << "a wait lasts at least its limit";
  EXPECT_TRUE(monitor.isRunning(4));
  EXPECT_TRUE(monitor.wait(4, 1)) << "a limit shorter than a poll still ends in a time-out";
}

TEST_F(TaskMonitorTest, StopOnAnIdThatIsNotRunning) {
  try {
    monitor.stop(6);
    FAIL() << "stop of an unknown id must fail";
  } catch (const VQ::VQError& error) {
    // The whole formatted text is compared, so any change to the monitor's message has to be made
    // here too.
    EXPECT_EQ(VQ::VQError::format(
                  "VQTaskMonitor", "stop",
                  "The method 'stop' has not been implement in your module. Module authors are "
                  "encouraged to implement this method if they wish to allow long running methods "
                  "to be stopped. Please see the documentation for further details."),
              error.what());
  }
}

TEST_F(TaskMonitorTest, StopOnlySetsTheFlagUntilTheTaskEnds) {
  auto info = task(6, "M", "work");
  monitor.addTask(info);
  EXPECT_FALSE(monitor.isStopRequested(6));
  monitor.stop(6);
  EXPECT_TRUE(monitor.isStopRequested(6));
  EXPECT_TRUE(monitor.isRunning(6)) << "stop does not end the task";
  monitor.removeTask(6);
  // The request goes away with the task: an id that is no longer stored reports no stop request.
  EXPECT_FALSE(monitor.isStopRequested(6));
  monitor.removeTask(6);  // an absent id is ignored
}

// What a broker's shutdown does: the calls running then, and those recorded
// while it waits for them, all see a stop request.
TEST_F(TaskMonitorTest, StopAllReachesRunningTasksAndTasksRecordedLater) {
  monitor.addTask(task(2, "M", "first"));
  monitor.addTask(task(4, "N", "second"));
  EXPECT_FALSE(monitor.isStopRequested(2));
  monitor.stopAll();
  EXPECT_TRUE(monitor.isStopRequested(2));
  EXPECT_TRUE(monitor.isStopRequested(4));
  // Id 6 was not stored when stopAll ran, so marking only the tasks present at that moment would
  // not pass here.
  monitor.addTask(task(6, "M", "late"));
  EXPECT_TRUE(monitor.isStopRequested(6)) << "a task recorded after stopAll was not asked to stop";
  EXPECT_TRUE(monitor.isRunning(6)) << "stopAll only asks; the tasks stay recorded";
}

TEST_F(TaskMonitorTest, TaskOfTheCallingThread) {
  auto mine = task(10, "M", "work");
  monitor.addTask(task(8, "M", "other"));
  monitor.addTask(mine);
  // Adding a task does not tie it to the calling thread. The answer stays -1 until
  // recordTaskThread is called with the stored record.
  EXPECT_EQ(-1, monitor.getTaskIdOfThread("M"));
  monitor.recordTaskThread(mine);
  EXPECT_EQ(10, monitor.getTaskIdOfThread("M"));
  EXPECT_EQ(-1, monitor.getTaskIdOfThread("N"));
  int fromOtherThread = 0;
  // The thread is joined in the same statement, so its write is finished before the read below.
  // Starting from 0 shows that the -1 really came from the call.
  std::thread([&] { fromOtherThread = monitor.getTaskIdOfThread("M"); }).join();
  EXPECT_EQ(-1, fromOtherThread);
  monitor.recordTaskThread(task(12, "M", "absent"));  // not stored: ignored
  EXPECT_FALSE(monitor.isRunning(12));
}

TEST_F(TaskMonitorTest, TaskXmlEscapesNamesAndSkipsHiddenMethods) {
  EXPECT_EQ("<tasks />", monitor.getTasksXml());
  monitor.addTask(task(2, "M<1>", "run&go"));
  monitor.addTask(task(4, "M", "_hidden"));
  // Task 4 leaves no trace, not even its module name, because its method name starts with an
  // underscore. Markup characters are escaped in both the module and the method name.
  EXPECT_EQ(
      "<tasks ><task ><moduleName >M&lt;1&gt;</moduleName><method ><name >run&amp;go</name>"
      "</method></task></tasks>",
      monitor.getTasksXml());
  EXPECT_TRUE(monitor.isRunning(4)) << "a hidden task still runs";
}

TEST_F(TaskMonitorTest, DebugTaskListIsAnEmptyArray) {
  VQ::VQValue list = monitor.getDebugTaskList();
  EXPECT_EQ(VQ::VQValue::TypeArray, list.getType());
  EXPECT_EQ(0, list.getSize());
}

}  // namespace

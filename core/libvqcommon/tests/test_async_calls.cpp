// Asynchronous calls on a real broker without network: task ids, the task
// guard, posted calls, wait, isRunning and stop by name, and the records a
// failing, refused or dropped call leaves (none).

#include "vqtestvalues.hxx"
#include "brokertestmodules.hxx"
#include <vqtestcontrolmodules.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqpcall.hxx>
#include <vqcommon/vqtaskinfo.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <ko/log.hxx>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using VQ::test::arrayOf;

using VQ::VQError;
using VQ::VQValue;
using VQ::detail::VQTaskInfo;

// Bounds every wait of these tests: a broken monitor fails instead of hanging.
const int kWaitLimitMs = 3000;

// A module whose methods block, poll for a stop or fail, on demand.
class Worker : public VQ::VQModule {
 public:
  // The name "W" is the one the fixture's task records carry and the one expected in error texts
  // and task XML.
  explicit Worker(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "W") {
    declareMethod("block", "W", "blocks until released");
    bindMember(this, &Worker::block);
    declareMethod("poll", "W", "runs until asked to stop");
    bindMember(this, &Worker::poll);
    declareMethod("fail", "W", "raises a VQError");
    bindMember(this, &Worker::fail);
    declareMethod("crash", "W", "raises another exception");
    bindMember(this, &Worker::crash);
    declareMethod("mark", "W", "notes that it ran");
    bindMember(this, &Worker::mark);
  }

  // The predicate makes the order harmless: if release came first, open is already true and the
  // method returns at once. Without a release it gives up after 3000 ms.
  void block() {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs), [this] { return open; });
  }
  // The flag is never lowered again, so later block calls pass straight through and a second
  // release, such as the one in TearDown, changes nothing.
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    released.notify_all();
  }
  void poll() {
    // The id belongs to the task of the calling thread, so it has to be read here, inside the
    // running method.
    const int id = getCurrentTaskId();
    // At most 300 rounds of 10 ms each; a stop that never arrives leaves sawStop false.
    for (int waited = 0; waited < kWaitLimitMs; waited += 10) {
      if (getParentBroker()->getTaskMonitor()->isStopRequested(id)) {
        sawStop = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void fail() { VQ_THROW("W", "fail", "failed on purpose"); }
  void crash() { throw std::runtime_error("crashed on purpose"); }
  void mark() { marked = true; }

  // Both flags are set on a pool thread and read on the test thread, hence atomic.
  std::atomic<bool> sawStop{false};
  std::atomic<bool> marked{false};

 private:
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
};

class AsyncCallTest : public VQ::test::BrokerFixture {
 protected:
  AsyncCallTest() : BrokerFixture(0, "127.0.0.1") {}
  void SetUp() override {
    BrokerFixture::SetUp();
    worker = boost::make_shared<Worker>(broker);
    worker->registerWithBroker();
    monitor = broker->getTaskMonitor();
  }
  void TearDown() override {
    worker->release();
    BrokerFixture::TearDown();
  }

  // What a proxy's pCall does for a method without parameters.
  boost::shared_ptr<VQTaskInfo> pCall(const std::string& method) {
    boost::shared_ptr<VQTaskInfo> info = broker->newTaskRecord("W", method);
    // Building this object already makes the id count as running, so no addTask is needed and the
    // state does not depend on when a pool thread picks the task up.
    auto call = std::make_unique<VQ::detail::_pcall0>(worker->findMethod(method)->functor.get(),
                                                      info, worker);
    auto task = boost::make_shared<VQ::VQPCallTask>(std::move(call));
    task->setName(info->getFullName());
    EXPECT_TRUE(broker->enqueueTask(task));
    return info;
  }

  // What the broker's post does.
  boost::shared_ptr<VQTaskInfo> post(const std::string& method, const VQValue& args = VQValue()) {
    boost::shared_ptr<VQTaskInfo> info = broker->newTaskRecord("W", method);
    // Added before the request is queued, because a pool thread may run and release it before
    // enqueueTask returns.
    monitor->addTask(info);
    EXPECT_TRUE(
        broker->enqueueTask(boost::make_shared<VQ::pcall_request>(worker, method, args, info)));
    return info;
  }

  // Goes through execute by name, which also reaches wait, isRunning and stop, methods that Worker
  // does not declare itself.
  VQValue run(const std::string& method, const VQValue& args) {
    VQValue result;
    worker->execute(method, args, result);
    return result;
  }

  // The monitor's wait answers true when the limit passes with the task still running, so the
  // result is turned round.
  bool ended(int id) { return !monitor->wait(id, kWaitLimitMs); }

  boost::shared_ptr<Worker> worker;
  boost::shared_ptr<VQ::VQTaskMonitor> monitor;
};

TEST_F(AsyncCallTest, IdsAreEvenFromTwoAndWrapAfterTheLast) {
  EXPECT_EQ(2, broker->newTaskRecord("W", "a")->id);
  EXPECT_EQ(4, broker->newTaskRecord("W", "b")->id);
  // 2147483646 is the largest even int. Adding 2 to 2147483644 still reaches it, but one more step
  // would overflow, so the sequence starts again at 2.
  EXPECT_EQ(2147483646, VQ::VQBrokerImpl::nextTaskId(2147483644));
  EXPECT_EQ(2, VQ::VQBrokerImpl::nextTaskId(2147483646)) << "the id after 2147483646 is 2";
}

TEST_F(AsyncCallTest, APCallIsRunningFromItsIdUntilTheMethodReturns) {
  boost::shared_ptr<VQTaskInfo> info = pCall("block");
  EXPECT_TRUE(monitor->isRunning(info->id));
  EXPECT_EQ(VQValue(true), run("isRunning", arrayOf({VQValue(info->id)})));
  EXPECT_EQ(VQValue(true), run("wait", arrayOf({VQValue(info->id), VQValue(50)})))
      << "a wait with a limit on a blocked call times out";
  worker->release();
  // The method may still be on its way out just after the release, so a steady false here needs a
  // limit of 0 to wait for the end.
  EXPECT_EQ(VQValue(false), run("wait", arrayOf({VQValue(info->id), VQValue(0)})));
  EXPECT_EQ(VQValue(false), run("isRunning", arrayOf({VQValue(info->id)})));
}

TEST_F(AsyncCallTest, ThrowingMethodsLeaveNoRecord) {
  for (const char* method : {"fail", "crash"}) {
    // The capture spans both calls up to their end, because anything they print comes from pool
    // threads while the test waits.
    testing::internal::CaptureStdout();
    boost::shared_ptr<VQTaskInfo> info = pCall(method);
    EXPECT_TRUE(ended(info->id)) << "pCall of " << method << " left its id running";
    boost::shared_ptr<VQTaskInfo> posted = post(method);
    EXPECT_TRUE(ended(posted->id)) << "post of " << method << " left its id running";
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(AsyncCallTest, APostedRecordStaysUntilThePoolReleasesTheRequest) {
  boost::shared_ptr<VQTaskInfo> info = broker->newTaskRecord("W", "mark");
  monitor->addTask(info);
  // The test keeps its own reference, so the request outlives its run in the pool and the moment
  // of its release can be chosen below.
  auto request = boost::make_shared<VQ::pcall_request>(worker, "mark", VQValue(), info);
  ASSERT_TRUE(broker->enqueueTask(request));
  for (int waited = 0; !worker->marked && waited < kWaitLimitMs; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(worker->marked) << "the posted call never ran";
  EXPECT_TRUE(monitor->isRunning(info->id))
      << "the record of a finished request must stay until the request is released";
  request.reset();
  // The pool may still hold the last reference after the reset, so this waits for the record to go
  // instead of asking once.
  EXPECT_TRUE(ended(info->id)) << "the released request left its id running";
}

TEST_F(AsyncCallTest, ARefusedOrDroppedCallLeavesNoRecord) {
  boost::shared_ptr<VQTaskInfo> info = broker->newTaskRecord("W", "block");
  {
    // The inner block matters: the refused task and the call it owns are destroyed at its end, and
    // that destruction must take the record away. The check after the block would fail if the task
    // lived on.
    auto call = std::make_unique<VQ::detail::_pcall0>(worker->findMethod("block")->functor.get(),
                                                      info, worker);
    EXPECT_TRUE(monitor->isRunning(info->id));
    auto task = boost::make_shared<VQ::VQPCallTask>(std::move(call));
    broker->shutdown();
    EXPECT_FALSE(broker->enqueueTask(task)) << "a shut-down pool refuses";
  }
  EXPECT_FALSE(monitor->isRunning(info->id));
}

TEST_F(AsyncCallTest, APCallOfAMethodWithParametersIsRefused) {
  // Worker inherits "wait", which takes parameters, while _pcall0 passes none. Its constructor
  // throws, and as no destructor runs for a half-built object, it must not leave the id
  // registered.
  boost::shared_ptr<VQTaskInfo> info = broker->newTaskRecord("W", "wait");
  EXPECT_THROW(VQ::detail::_pcall0(worker->findMethod("wait")->functor.get(), info, worker),
               VQError);
  EXPECT_FALSE(monitor->isRunning(info->id));
}

TEST_F(AsyncCallTest, StopIsSeenByTheRunningMethod) {
  boost::shared_ptr<VQTaskInfo> info = post("poll");
  // True even if no pool thread has started the method yet, since post has already added the
  // record.
  EXPECT_EQ(VQValue(true), run("isRunning", arrayOf({VQValue(info->id)})));
  run("stop", arrayOf({VQValue(info->id)}));
  EXPECT_TRUE(ended(info->id));
  EXPECT_TRUE(worker->sawStop);
  // The stop request has to vanish together with the record, or it would still be reported for a
  // task that has ended.
  EXPECT_FALSE(monitor->isStopRequested(info->id));
}

TEST_F(AsyncCallTest, StopOfAnIdThatIsNotRunningFailsByName) {
  try {
    // This test starts no task, so no id is running, 1234 included.
    run("stop", arrayOf({VQValue(1234)}));
    FAIL() << "stop of an id that is not running must fail";
  } catch (const VQError& error) {
    EXPECT_NE(
        std::string::npos,
        std::string(error.what()).find("The method 'stop' has not been implement in your module."))
        << error.what();
  }
}

TEST_F(AsyncCallTest, APostedCallRecordsItsThreadAndEnds) {
  boost::shared_ptr<VQTaskInfo> info = post("block");
  // Asked from outside the pool while the call is pending: the answer depends on the asking
  // thread, not on the module having a task.
  EXPECT_EQ(-1, worker->getCurrentTaskId()) << "the test thread runs no task";
  worker->release();
  EXPECT_TRUE(ended(info->id));
}

TEST_F(AsyncCallTest, AFailingPostedCallLeavesOneLogLine) {
  ko::log::Capture capture;
  boost::shared_ptr<VQTaskInfo> info = post("fail");
  // The records are read only after this wait, so the line must be logged before the task's record
  // disappears.
  EXPECT_TRUE(ended(info->id));
  int lines = 0;
  for (const ko::log::Record& record : capture.records()) {
    // rfind with position 0 matches only at the start of the message; other log records are passed
    // over.
    if (record.message.rfind("Error in W.pCall: ", 0) != 0) continue;
    ++lines;
    EXPECT_EQ(2, record.level);
    EXPECT_EQ("core.common.broker", record.category);
    EXPECT_EQ("VQ::pcall_request::run", record.function);
    EXPECT_NE(std::string::npos, record.message.find("failed on purpose"));
  }
  EXPECT_EQ(1, lines);
}

// The control software's logger module, as a posted call that fails reports
// to it through the broker's logger proxy (which needs its whole interface).
class Logger : public VQ::test::VQTestLogger {
 public:
  Logger(boost::shared_ptr<VQ::VQBroker> broker, bool refuse)
      : VQTestLogger(std::move(broker)), refusing(refuse) {
    declareMethod("error", "VQLogger", "records an error");
    declareParameter("moduleName", "the failing module");
    declareParameter("message", "the error");
    bindMember(this, &Logger::error);
  }
  void error(const std::string& moduleName, const std::string& message) {
    if (refusing) VQ_THROW("VQLogger", "error", "refused on purpose");
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(moduleName + " | " + message);
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }

 private:
  const bool refusing;
  std::mutex mutex;
  std::vector<std::string> reports;
};

int errorLines(const ko::log::Capture& capture) {
  int lines = 0;
  for (const ko::log::Record& record : capture.records()) {
    if (record.message.rfind("Error in W.pCall: ", 0) == 0) ++lines;
  }
  return lines;
}

TEST_F(AsyncCallTest, AFailingPostedCallIsReportedToTheLoggerModule) {
  auto logger = boost::make_shared<Logger>(broker, false);
  // Registered before the call is posted, so the failure finds a logger to report to.
  logger->registerWithBroker();
  ko::log::Capture capture;
  boost::shared_ptr<VQTaskInfo> info = post("fail");
  EXPECT_TRUE(ended(info->id));
  // Comparing the whole vector also proves that the failure was reported exactly once.
  EXPECT_EQ(std::vector<std::string>{"W | " + VQError::format("W", "fail", "failed on purpose")},
            logger->received());
  EXPECT_EQ(0, errorLines(capture)) << "a report the logger took is not logged again";
}

TEST_F(AsyncCallTest, AFailingReportToTheLoggerModuleLeavesOneLogLine) {
  // This logger throws on each report, so the error has to fall back to the log, and only once.
  auto logger = boost::make_shared<Logger>(broker, true);
  logger->registerWithBroker();
  ko::log::Capture capture;
  boost::shared_ptr<VQTaskInfo> info = post("fail");
  EXPECT_TRUE(ended(info->id));
  EXPECT_EQ(1, errorLines(capture));
}

TEST_F(AsyncCallTest, ScriptCallsPrintTheirErrorsAndLeaveNoRecord) {
  boost::shared_ptr<VQTaskInfo> info = broker->newTaskRecord("W", "fail");
  VQ::detail::_pcallScript call(worker, "fail", VQValue(), info);
  testing::internal::CaptureStdout();
  // Runs on the test thread, so the printed text is complete when the capture ends.
  call.run();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string("_pcallScript error: ") +
                VQError::format("W", "fail", "failed on purpose") + "\n",
            printed);
  // The call object is still alive here, so run itself must have ended the record; a posted
  // request keeps its record until it is destroyed.
  EXPECT_FALSE(monitor->isRunning(info->id));
}

TEST_F(AsyncCallTest, TaskXmlDescribesMethodsOfRegisteredModules) {
  boost::shared_ptr<VQTaskInfo> info = pCall("block");
  const std::string described =
      "<tasks ><task ><moduleName >W</moduleName><method ><name >block</name>"
      "<description >blocks until released</description></method></task></tasks>";
  EXPECT_EQ(described, monitor->getTasksXml());
  // Only the registration goes; the fixture still owns the worker and the method stays blocked.
  // The task is therefore still listed under its recorded names, but without the description.
  worker->exit();
  EXPECT_EQ(
      "<tasks ><task ><moduleName >W</moduleName><method ><name >block</name></method>"
      "</task></tasks>",
      monitor->getTasksXml());
  worker->release();
  EXPECT_TRUE(ended(info->id));
}

}  // namespace

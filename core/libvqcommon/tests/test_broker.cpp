// A broker's creation, its flags, its task ids and the calls by name it serves.

#include "brokertestmodules.hxx"
#include "vqprocessresources.hxx"

#include <vqcommon/vqpcall.hxx>
#include <vqcommon/vqtaskinfo.hxx>
#include <vqthread/vqtask.hxx>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace VQ;
using VQ::test::Calculator;
using VQ::test::errorText;
using VQ::test::eventually;
using VQ::test::makeBroker;
using VQ::test::makeModule;

namespace {

using BrokerTest = VQ::test::StopsBrokers;

class CountingTask : public VQTask {
 public:
  explicit CountingTask(std::atomic<int>& runs) : runCount(runs) {}
  void run() override { ++runCount; }
  std::atomic<int>& runCount;
};

}  // namespace

TEST_F(BrokerTest, OwnRecordTakesTheCreationArguments) {
  // The arguments are name, ip, port, parent ip, parent port and flags. Bit 0x01 of the flags
  // shows up in the record as keepAlive; the next test passes 0 and expects keepAlive to be false.
  const VQBrokerPtr broker = VQBroker::createBroker("alpha", "10.1.2.3", 9600, "", 0, 0x01);
  const boost::shared_ptr<VQModuleInfo> record = broker->getImpl().getModuleInfo();
  EXPECT_EQ("alpha", record->name);
  EXPECT_EQ("10.1.2.3", record->ip);
  EXPECT_EQ(9600, record->port);
  EXPECT_EQ(1, record->architecture);
  EXPECT_EQ(static_cast<int>(::getpid()), record->processId);
  EXPECT_TRUE(record->isABroker);
  EXPECT_TRUE(record->keepAlive);
  EXPECT_FALSE(broker->isStopped());
  EXPECT_EQ("alpha", broker->getName());
  EXPECT_EQ(9600, broker->getPort());
}

TEST_F(BrokerTest, EmptyIpBecomesLoopbackOnlyWithoutParent) {
  const VQBrokerPtr orphan = VQBroker::createBroker("orphan", "", 1, "", 0, 0);
  EXPECT_EQ("127.0.0.1", orphan->getIP());
  EXPECT_EQ("127.0.0.1", orphan->getImpl().getModuleInfo()->ip);
  EXPECT_FALSE(orphan->getImpl().getModuleInfo()->keepAlive);

  // Once a parent is named, the empty ip is kept as it was given, so a reader of getIP() has to be
  // ready for an empty string.
  const VQBrokerPtr child = VQBroker::createBroker("child", "", 2, "10.0.0.1", 9559, 0);
  EXPECT_EQ("", child->getIP());
  EXPECT_EQ("10.0.0.1", child->getParentIP());
}

TEST_F(BrokerTest, NonEmptyPathOnlyWarns) {
  // Has to exist before the broker does, because the warnings are logged while createBroker runs.
  ko::log::Capture capture;
  const VQBrokerPtr broker = VQBroker::createBroker("pathed", "", 3, "", 0, 0, "/some/where");
  const std::vector<ko::log::Record> records = capture.records();
  // A fatal check, since the lines below index records 0 and 1. Further records may follow; just
  // the first two and their order are fixed.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ("Calling the broker constructor with a non-empty path, is deprecated",
            records[0].message);
  EXPECT_EQ("it will not be taken into account, please use ko::path.", records[1].message);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(3, records[i].level);
    EXPECT_EQ("core.common.broker", records[i].category);
    EXPECT_EQ("VQ::VQBroker::createBroker", records[i].function);
  }
  EXPECT_FALSE(broker->isStopped());
}

TEST_F(BrokerTest, InitIsRefusedOnceInitialisedAndAfterShutdown) {
  const VQBrokerPtr broker = makeBroker("once");
  // Held so that the refused init can be shown to leave this very monitor in place instead of
  // replacing it.
  const boost::shared_ptr<VQTaskMonitor> monitor = broker->getTaskMonitor();
  const std::string refusal =
      VQError::format("VQBroker", "init", "could not initialize VQBroker twice.");
  EXPECT_EQ(refusal, errorText([&] { broker->getImpl().init("again", "1.1.1.1", 5, "", 0, 0); }));
  EXPECT_EQ("once", broker->getName());
  EXPECT_EQ(monitor, broker->getTaskMonitor());

  broker->shutdown();
  ASSERT_TRUE(broker->isStopped());
  // The stopped flag is set again by shutdown; the broker must still refuse.
  EXPECT_EQ(refusal, errorText([&] { broker->getImpl().init("again", "1.1.1.1", 5, "", 0, 0); }));
  // The refused call must not bring the stopped broker back to life as a side effect.
  EXPECT_TRUE(broker->isStopped());
}

TEST_F(BrokerTest, PoolRunsTasksUntilShutdown) {
  const VQBrokerPtr broker = makeBroker("pooled");
  std::atomic<int> runs{0};
  ASSERT_TRUE(broker->enqueueTask(boost::make_shared<CountingTask>(runs)));
  // The task runs on another thread, so the count may still be 0 when enqueueTask returns and has
  // to be polled.
  EXPECT_TRUE(eventually([&] { return runs == 1; }));
  broker->shutdown();
  // After shutdown enqueueTask reports the refusal through its return value. postMethod turns the
  // same state into an error, as PostMethodErrors checks.
  EXPECT_FALSE(broker->enqueueTask(boost::make_shared<CountingTask>(runs)));
}

// Counted in a fresh process, where no other broker's workers come and go.
TEST(BrokerPool, StartsWithTenWorkersOrOneWithFlag0x02) {
  // The threadsafe style executes the test program anew for the statement instead of only forking,
  // so the child counts its threads from a clean start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0x03 shows that 0x02 is tested as a bit: the other flag set beside it must not change the
  // count.
  for (const int flags : {0x00, 0x02, 0x03}) {
    // The child hands its measurement back as its exit code, the number of threads after creation
    // minus the number before. Flags 0x00 must therefore exit with 10, and 0x02 and 0x03 with 1.
    EXPECT_EXIT(
        {
          const int before = VQ::test::threadsOfThisProcess();
          VQBroker::createBroker("counted", "", 8, "", 0, flags);
          std::exit(VQ::test::threadsOfThisProcess() - before);
        },
        ::testing::ExitedWithCode((flags & 0x02) ? 1 : 10), "")
        << "flags " << flags;
  }
}

// Ids grow by two and have to stay positive ints. After 2147483644 comes 2147483646, the largest
// even int; adding 2 again would overflow, so the next id is 2. The odd 2147483647 is not part of
// the sequence but has to take the same way out.
TEST(TaskIds, AreEvenAndWrapBackToTwo) {
  struct Case {
    int last;
    int next;
  } cases[] = {{0, 2}, {2, 4}, {2147483644, 2147483646}, {2147483646, 2}, {2147483647, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.next, VQBrokerImpl::nextTaskId(c.last)) << "after " << c.last;
  }
}

TEST_F(BrokerTest, TaskRecordsCountFromTwo) {
  const VQBrokerPtr broker = makeBroker("ids");
  const boost::shared_ptr<detail::VQTaskInfo> first = broker->newTaskRecord("m", "f");
  EXPECT_EQ(2, first->id);
  EXPECT_EQ("m::f", first->getFullName());
  EXPECT_EQ(4, broker->newTaskRecord("m", "g")->id);
}

TEST_F(BrokerTest, MethodCallAnswersZeroAndTheResult) {
  const VQBrokerPtr broker = makeBroker("served");
  makeModule<Calculator>(broker, "calc");
  VQValue args;
  args.arrayPush(VQValue(20));
  args.arrayPush(VQValue(22));
  // Starts as a string, so that the checks below prove methodCall replaces the value and does not
  // add to it.
  VQValue result("left over");
  broker->getImpl().methodCall("calc", "add", args, result);
  ASSERT_EQ(VQValue::TypeArray, result.getType());
  ASSERT_EQ(2, result.getSize());
  // The answer is a pair: the status 0 first, then what the method returned, here 20 + 22 = 42.
  EXPECT_EQ(VQValue(0), result[0]);
  EXPECT_EQ(VQValue(42), result[1]);
  // The first call on a new broker gets id 2. The call is synchronous, so its id must no longer
  // count as running once methodCall has returned.
  EXPECT_FALSE(broker->getTaskMonitor()->isRunning(2));
}

TEST_F(BrokerTest, MethodCallErrors) {
  const VQBrokerPtr broker = makeBroker("served");
  makeModule<Calculator>(broker, "calc");
  VQValue args;
  args.arrayPush(VQValue(1));
  VQValue result;
  VQBrokerImpl& impl = broker->getImpl();

  EXPECT_EQ(
      VQError::format("VQBroker", "methodCall",
                      "Module not found. Could not execute method \"twice\" of module \"nobody\" "
                      "because this module does not exist."),
      errorText([&] { impl.methodCall("nobody", "twice", args, result); }));

  const std::string missing = errorText([&] { impl.methodCall("calc", "absent", args, result); });
  // The broker's own prefix has to open the text, while the module's reason may stand anywhere
  // after it.
  EXPECT_EQ(0u, missing.find("\tVQBroker::methodCall: method: absent, params: ")) << missing;
  EXPECT_NE(std::string::npos, missing.find("Function absent does not exist in module calc"))
      << missing;

  const std::string failed = errorText([&] { impl.methodCall("calc", "fail", VQValue(), result); });
  EXPECT_NE(std::string::npos, failed.find("this method always fails")) << failed;

  // A call left through an exception has to clear its running mark too; this one is the id 6 of
  // the loop below.
  EXPECT_THROW(impl.methodCall("calc", "failOther", VQValue(), result), std::runtime_error);
  // Ids 2, 4 and 6 were issued to the three calls that reached a module.
  for (int id : {2, 4, 6}) EXPECT_FALSE(broker->getTaskMonitor()->isRunning(id)) << "id " << id;
}

TEST_F(BrokerTest, PostMethodAnswersTheIdAndRunsOnThePool) {
  const VQBrokerPtr broker = makeBroker("posting");
  const boost::shared_ptr<Calculator> calc = makeModule<Calculator>(broker, "calc");
  VQValue result;
  // Unlike methodCall, postMethod stores the bare task id in result, not a pair, and returns the
  // status 0 itself.
  EXPECT_EQ(0, broker->getImpl().postMethod("calc", "block", VQValue(), result));
  ASSERT_EQ(VQValue::TypeInt, result.getType());
  const int id = static_cast<int>(result);
  EXPECT_EQ(2, id);
  // The id counts as running from the moment it is posted, whether or not a worker has taken it up
  // yet.
  EXPECT_TRUE(broker->getTaskMonitor()->isRunning(id));
  EXPECT_TRUE(eventually([&] { return calc->started.load(); }));
  EXPECT_TRUE(broker->getTaskMonitor()->isRunning(id));
  // Lets the blocked method finish. Without it the wait below would run into its limit.
  calc->released = true;
  // wait answers true when the task is still running at the end of the limit, so false means that
  // it ended in time.
  EXPECT_FALSE(broker->getTaskMonitor()->wait(id, 2000)) << "the posted call never ended";
}

TEST_F(BrokerTest, PostMethodErrors) {
  const VQBrokerPtr broker = makeBroker("posting");
  makeModule<Calculator>(broker, "calc");
  VQValue result;
  VQBrokerImpl& impl = broker->getImpl();
  EXPECT_EQ(
      VQError::format("VQBroker", "post method",
                      "Module not found. Could not execute method \"tick\" of module \"nobody\" "
                      "because this module does not exist."),
      errorText([&] { impl.postMethod("nobody", "tick", VQValue(), result); }));

  const std::string missing =
      errorText([&] { impl.postMethod("calc", "absent", VQValue(), result); });
  EXPECT_EQ(0u, missing.find("\tVQBroker::post method: absent, params: ")) << missing;
  // The module was found, so this failed post used up id 2, and the post further down gets id 4.
  EXPECT_FALSE(broker->getTaskMonitor()->isRunning(2));

  broker->shutdown();
  // Added after the shutdown so that the name resolves and the refusal comes from the pool, not
  // from a missing module.
  makeModule<Calculator>(broker, "late");
  const std::string refused =
      errorText([&] { impl.postMethod("late", "tick", VQValue(), result); });
  EXPECT_NE(std::string::npos, refused.find("the thread pool is shut down")) << refused;
  EXPECT_FALSE(broker->getTaskMonitor()->isRunning(4)) << "a refused post stayed running";
}

TEST_F(BrokerTest, SmallAccessors) {
  const VQBrokerPtr broker = makeBroker("small");
  makeModule<Calculator>(broker, "calc");
  VQBrokerImpl& impl = broker->getImpl();

  VQModuleInfo info;
  impl.getInfo("calc", info);
  EXPECT_EQ("calc", info.name);
  EXPECT_FALSE(info.isABroker);
  // The same record is filled again, so the lookup has to overwrite what the module left there.
  // The broker answers to its own name as well.
  impl.getInfo("small", info);
  EXPECT_EQ("small", info.name);
  EXPECT_TRUE(info.isABroker);
  // An unknown name raises no error and leaves the record as the caller filled it, so a caller has
  // to look at the name to learn whether anything was found.
  VQModuleInfo untouched;
  untouched.name = "kept";
  impl.getInfo("nobody", untouched);
  EXPECT_EQ("kept", untouched.name);

  std::vector<std::string> methods;
  impl.getMethodList("calc", methods);
  EXPECT_NE(methods.end(), std::find(methods.begin(), methods.end(), "add"));

  // Filled beforehand, so that the empty answer is seen to have been written.
  std::string version = "x";
  impl.version(version);
  EXPECT_EQ("", version);
}

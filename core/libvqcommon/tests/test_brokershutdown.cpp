// Stopping a broker: its modules from the last registered down, its pool, its
// place in the manager, and its log lines.

#include "brokertestmodules.hxx"
#include "vqprocessresources.hxx"

#include <vqcommon/vqproxy.hxx>
#include <vqthread/vqtask.hxx>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <functional>
#include <future>

using namespace VQ;
using VQ::test::Calculator;
using VQ::test::ExitJournal;
using VQ::test::makeBroker;
using VQ::test::makeModule;

namespace {

using ShutdownTest = VQ::test::StopsBrokers;

// Notes its own destruction in the journal, after its exit.
class Departing : public Calculator {
 public:
  Departing(boost::shared_ptr<VQBroker> broker, const std::string& name, ExitJournal* journal)
      : Calculator(std::move(broker), name, journal) {}
  ~Departing() override { exitJournal->add("~" + getName()); }
};

// Its exit raises something that is not a middleware error.
class Unruly : public Calculator {
 public:
  using Calculator::Calculator;
  void exit() override {
    Calculator::exit();
    throw std::runtime_error("not a middleware error");
  }
};

// Polls its stop request every 10 ms, for ten seconds at most.
class Poller : public VQModule {
 public:
  Poller(boost::shared_ptr<VQBroker> broker, const std::string& name)
      : VQModule(std::move(broker), name) {
    declareMethod("watch", "Poller", "Runs until asked to stop.");
    bindMember(this, &Poller::watch);
  }
  void watch() {
    const boost::shared_ptr<VQTaskMonitor> monitor = getParentBroker()->getTaskMonitor();
    const int id = getCurrentTaskId();
    started = true;
    for (int waited = 0; waited < 10000; waited += 10) {
      if (monitor->isStopRequested(id)) {
        sawStop = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended = true;
  }

  std::atomic<bool> started{false};
  std::atomic<bool> sawStop{false};
  std::atomic<bool> ended{false};
};

// The two asynchronous calls: a proxy's pCall and the broker service's post.
enum class Launch { pCall, post };

const char* launchName(Launch launch) { return launch == Launch::pCall ? "pCall" : "post"; }

// Starts the poller's watch and waits until it runs.
bool startWatching(const VQBrokerPtr& broker, const boost::shared_ptr<Poller>& poller,
                   Launch launch) {
  if (launch == Launch::pCall) {
    broker->getProxy(poller->getName())->pCall("watch");
  } else {
    VQValue id;
    broker->getImpl().postMethod(poller->getName(), "watch", VQValue(), id);
  }
  return VQ::test::eventually([&] { return poller->started.load(); });
}

std::vector<std::string> messages(const ko::log::Capture& capture) {
  std::vector<std::string> found;
  for (const ko::log::Record& record : capture.records()) found.push_back(record.message);
  return found;
}

}  // namespace

TEST_F(ShutdownTest, StopsModulesInReverseOrderWithItsLogLines) {
  const VQBrokerPtr broker = makeBroker("stopping", 7001, 0x02);
  ExitJournal journal;
  // Registration order differs from name order on purpose.
  for (const char* name : {"beta", "gamma", "alpha"})
    makeModule<Calculator>(broker, name, &journal);

  ko::log::Capture capture;
  broker->shutdown();
  EXPECT_EQ((std::vector<std::string>{"alpha", "gamma", "beta"}), journal.names);
  EXPECT_EQ((std::vector<std::string>{"Shutdown \"stopping\" broker", "Stopping alpha",
                                      "Stopping gamma", "Stopping beta", "Exit"}),
            messages(capture));
  const std::vector<ko::log::Record> records = capture.records();
  ASSERT_EQ(5u, records.size());
  EXPECT_EQ(5, records[0].level);
  EXPECT_EQ(4, records[1].level);
  EXPECT_EQ(4, records[4].level);
  for (const ko::log::Record& record : records) {
    EXPECT_EQ("core.common.broker", record.category) << record.message;
    EXPECT_EQ("VQ::VQBrokerImpl::shutdown", record.function) << record.message;
  }
  EXPECT_TRUE(broker->isStopped());
  EXPECT_FALSE(broker->getModuleByName("beta"));
}

TEST_F(ShutdownTest, ErrorsOfOneModuleAreLoggedAndTheRestStillStop) {
  const VQBrokerPtr broker = makeBroker("faulty");
  ExitJournal journal;
  makeModule<Calculator>(broker, "first", &journal);
  makeModule<Calculator>(broker, "middle", &journal)->failOnExit = true;
  makeModule<Calculator>(broker, "last", &journal);

  ko::log::Capture capture;
  broker->shutdown();
  EXPECT_EQ((std::vector<std::string>{"last", "middle", "first"}), journal.names);
  const std::vector<std::string> errors =
      VQ::test::messagesStartingWith(capture, "Error thrown in ");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(
      "Error thrown in middle::exit(): " + VQError::format("middle", "exit", "refuses to stop"),
      errors[0]);
}

TEST_F(ShutdownTest, OtherErrorsOfExitAreLoggedAsUnknown) {
  const VQBrokerPtr broker = makeBroker("unruly");
  ExitJournal journal;
  makeModule<Calculator>(broker, "first", &journal);
  makeModule<Unruly>(broker, "wild", &journal);
  makeModule<Calculator>(broker, "last", &journal);

  ko::log::Capture capture;
  broker->shutdown();
  EXPECT_EQ((std::vector<std::string>{"last", "wild", "first"}), journal.names);
  std::vector<ko::log::Record> unknown;
  for (const ko::log::Record& record : capture.records()) {
    if (record.message.compare(0, 8, "Unknown ") == 0) unknown.push_back(record);
  }
  ASSERT_EQ(1u, unknown.size());
  EXPECT_EQ("Unknown exception thrown in wild::exit()", unknown[0].message);
  EXPECT_EQ(2, unknown[0].level);
}

TEST_F(ShutdownTest, EachModuleIsReleasedBeforeTheNextStops) {
  const VQBrokerPtr broker = makeBroker("releasing");
  ExitJournal journal;
  // Only the broker holds them.
  makeModule<Departing>(broker, "first", &journal);
  makeModule<Departing>(broker, "second", &journal);
  broker->shutdown();
  EXPECT_EQ((std::vector<std::string>{"second", "~second", "first", "~first"}), journal.names);
}

TEST_F(ShutdownTest, SecondShutdownDoesNothing) {
  const VQBrokerPtr broker = makeBroker("twice", 7002, 0x02);
  ExitJournal journal;
  makeModule<Calculator>(broker, "calc", &journal);
  broker->shutdown();
  ko::log::Capture capture;
  broker->shutdown();
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(1u, journal.names.size());
}

TEST_F(ShutdownTest, ExitLineOnlyWithoutKeepAlive) {
  for (const int flags : {0x02, 0x03}) {
    const VQBrokerPtr broker = makeBroker("exiting", 7003, flags);
    ko::log::Capture capture;
    broker->shutdown();
    EXPECT_EQ((flags & 0x01) ? 0u : 1u, VQ::test::messagesStartingWith(capture, "Exit").size())
        << "flags " << flags;
  }
}

TEST_F(ShutdownTest, BrokerLeavesTheManager) {
  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
  const VQBrokerPtr staying = makeBroker("staying", 7010);
  const VQBrokerPtr leaving = makeBroker("leaving", 7011);
  EXPECT_EQ(leaving, manager->getBrokerByUrl("http://127.0.0.1:7011/"));
  leaving->shutdown();
  EXPECT_EQ(staying, manager->getBrokerByUrl("http://127.0.0.1:7011/"));
  EXPECT_EQ(1, manager->getBrokerCount());
}

TEST_F(ShutdownTest, ShutdownFromOneOfItsOwnWorkers) {
  const VQBrokerPtr broker = makeBroker("selfstop");
  const auto calc = makeModule<Calculator>(broker, "calc");
  VQValue result;
  // A posted call that shuts its own broker down, as the exit operation does.
  struct Stopper : public VQTask {
    explicit Stopper(VQBrokerPtr broker) : stoppedBroker(std::move(broker)) {}
    void run() override {
      stoppedBroker->shutdown();
      done = true;
    }
    VQBrokerPtr stoppedBroker;
    std::atomic<bool> done{false};
  };
  const auto stopper = boost::make_shared<Stopper>(broker);
  ASSERT_TRUE(broker->enqueueTask(stopper));
  EXPECT_TRUE(VQ::test::eventually([&] { return stopper->done.load(); }));
  EXPECT_TRUE(broker->isStopped());
  EXPECT_TRUE(calc->isExiting());
}

TEST_F(ShutdownTest, RunningCallsAreAskedToStopAndWaitedFor) {
  for (const Launch launch : {Launch::pCall, Launch::post}) {
    const VQBrokerPtr broker = makeBroker(std::string("polling_") + launchName(launch));
    const auto poller = makeModule<Poller>(broker, "poller");
    ASSERT_TRUE(startWatching(broker, poller, launch)) << launchName(launch);
    std::future<void> stopping = std::async(std::launch::async, [&broker] { broker->shutdown(); });
    ASSERT_EQ(std::future_status::ready, stopping.wait_for(std::chrono::seconds(3)))
        << launchName(launch) << ": shutdown waited out a call that polls its stop request";
    EXPECT_TRUE(poller->sawStop) << launchName(launch) << ": the call was not asked to stop";
    EXPECT_TRUE(poller->ended) << launchName(launch) << ": shutdown returned while the call ran";
  }
}

// Every broker made and shut down used to leave its workers behind, until
// thread creation failed for the whole process. Ended but never joined, they
// leave the thread list at once, but not their stacks.
// Each cycle of the tests below logs its "Shutdown" line, a detail: not printed.
struct QuietShutdowns {
  const int printed = ko::log::printLevel();
  QuietShutdowns() { ko::log::setPrintLevel(ko::log::info); }
  ~QuietShutdowns() { ko::log::setPrintLevel(printed); }
};

TEST_F(ShutdownTest, ShutDownBrokersHoldNoThreads) {
  QuietShutdowns quiet;
  const int threadsBefore = VQ::test::threadsOfThisProcess();
  const int mappingsBefore = VQ::test::mappingsOfThisProcess();
  // Room for what threads map and keep for reuse (malloc arenas, a cache of
  // stacks), far below the 20 mappings of stacks that each broker's workers
  // would leave behind.
  const int mappingSlack = 1000;
  for (int cycle = 1; cycle <= 2000; ++cycle) {
    VQBroker::createBroker("cycle" + std::to_string(cycle), "", 0, "", 0, VQBroker::kKeepAlive)
        ->shutdown();
    if (cycle % 100 != 0) continue;
    ASSERT_GE(threadsBefore + 2, VQ::test::threadsOfThisProcessSettledTo(threadsBefore + 2))
        << "threads left behind after " << cycle << " brokers were shut down";
    ASSERT_GE(mappingsBefore + mappingSlack, VQ::test::mappingsOfThisProcess())
        << "worker stacks left behind after " << cycle << " brokers were shut down";
  }
}

TEST_F(ShutdownTest, ARetiredBrokerKeepsAFewHundredBytes) {
  // The manager keeps every retired broker until the process ends.
  if (::mallinfo2().uordblks == 0) GTEST_SKIP() << "this build's allocator gives no heap figure";
  QuietShutdowns quiet;
  const int flags = VQBroker::kKeepAlive | VQBroker::kOneWorker;
  const boost::shared_ptr<VQBroker> holder =
      VQBroker::createBroker("portHolder", "127.0.0.1", 0, "", 0, flags, "", true);
  int made = 0;
  const struct {
    const char* what;
    int cycles;
    std::function<void()> cycle;
  } cases[] = {
      {"without network", 1000,
       [&] {
         VQBroker::createBroker("plain" + std::to_string(++made), "", 0, "", 0, flags, "", false)
             ->shutdown();
       }},
      {"whose launch failed", 200,
       [&] {
         EXPECT_THROW(VQBroker::createBroker("refused" + std::to_string(++made), "127.0.0.1",
                                             holder->getPort(), "", 0, flags, "", true),
                      VQError);
       }},
      {"launched", 5,
       [&] {
         VQBroker::createBroker("networked" + std::to_string(++made), "127.0.0.1", 0, "", 0, flags,
                                "", true)
             ->shutdown();
       }},
  };
  for (const auto& c : cases) {
    // What the first brokers make once for the process is not counted.
    c.cycle();
    c.cycle();
    const std::size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < c.cycles; ++i) c.cycle();
    const std::size_t after = ::mallinfo2().uordblks;
    const double perCycle = after > before ? static_cast<double>(after - before) / c.cycles : 0.0;
    EXPECT_LT(perCycle, 1024.0) << "bytes kept by each broker " << c.what;
  }
}

// The manager shuts down what is left when the process ends: a call that
// polls its stop request must not keep the process alive.
TEST(BrokerEnd, ProcessEndIsPromptWithACallPollingItsStopRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          const VQBrokerPtr broker = makeBroker("lingering", 7030, 0);
          const auto poller = makeModule<Poller>(broker, "poller");
          if (!startWatching(broker, poller, Launch::pCall)) std::abort();
        }            // only the manager holds the broker now, as after main returns
        ::alarm(3);  // a process end that hangs is cut short and fails the test
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The process may end from one of a broker's own workers (a lost parent ends
// it so). The manager then releases the broker on that worker, whose pool must
// not wait for the very thread it runs on.
TEST(BrokerEnd, LastReferenceDroppedOnItsOwnWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct Ender : public VQTask {
          void run() override { std::exit(0); }
        };
        {
          const VQBrokerPtr broker = makeBroker("ending", 7020, 0);
          makeModule<Calculator>(broker, "calc");
          broker->enqueueTask(boost::make_shared<Ender>());
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::abort();  // the exit never completed
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BrokerEnd, ProcessEndShutsDownEveryBroker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ko::log::setPrintLevel(4);
        for (const char* name : {"first", "second"}) {
          makeModule<Calculator>(makeBroker(name, 0, 0x02), std::string(name) + "Module");
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Stopping firstModule(.|\n)*Exit(.|\n)*Stopping secondModule(.|\n)*Exit");
}

/*
 * Runs real pools and checks from outside how they order, grow, fail, stop and end, through their
 * counts, captured output, log records and task states. Most tests use one fixture: it fills
 * workers with tasks that block on a shared gate, so the counts hold still while a test reads
 * them, and its teardown opens that gate before stopping the pool. Tests outside the fixture end
 * their pools themselves. Where a result appears on a worker after the task body has ended, the
 * test polls for it with a deadline.
 */
#include <vqthread/detail/vqworkerstack.hxx>
#include <vqthread/vqthread.hxx>
#include <vqthread/vqthreadpool.hxx>

#include <vqerrors/vqerror.hxx>

#include <vqthreadtesting.hxx>
#include "vqprocessresources.hxx"

#include <gtest/gtest.h>
#include <ko/log.hxx>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vqsanitizers.hxx"

namespace {

using boost::shared_ptr;
using std::chrono::milliseconds;
using VQ::VQThreadPool;

// The tests compare whole captured output, so these texts must match character for character,
// including the blank before a closing quote and the newline.
const char kCaught[] = "VQThread::runTask: catching this error: ";
const char kNotShutDown[] =
    "VQThreadPool::~VQThreadPool : trying to delete a Thread Pool without shutting it down. "
    "Shutting down the Thread Pool \n";
// Expected twice: as the message of a log record and inside the error that init throws.
const char kTooManyThreads[] =
    "Aborting creating thread, pthread_create error. Too much thread asked";

// Polls `condition` until it holds or patience runs out.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + VQ::test::kPatience;
  // The condition is tested before the deadline, so one that already holds returns true without a
  // sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Worker stacks no address space can hold, so thread creation fails for real.
class ImpossibleStacks {
 public:
  // Asks for 2^62 bytes and keeps what the setter returns, for the destructor to set again. The
  // setting takes no pool, so hold this object only around the call that is meant to fail.
  ImpossibleStacks() : previous(VQ::detail::setWorkerStackSize(std::size_t(1) << 62)) {}
  ~ImpossibleStacks() { VQ::detail::setWorkerStackSize(previous); }

 private:
  std::size_t previous;
};

// A pool whose workers can be held busy on demand; the fixture always frees
// them and ends the pool, whatever the test found.
class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The gate opens first, so blocked tasks can return by themselves before the pool is stopped.
    // The pool is null when a test dropped it or was skipped before making one, and for a test
    // that already shut it down this is a second shutdown.
    release.open();
    if (pool) pool->shutdown(false);
  }

  // Hands out blocking tasks one at a time, each started before the next is
  // queued, so the busy count is exact at every enqueue.
  void occupy(int count) {
    // A failed ASSERT here leaves only this function; the calling test goes on.
    for (int i = 0; i < count; ++i) {
      // The target is relative to the count so far, so the wait is also right when other tasks
      // have started before: after 3 starts, the next one is awaited as 4.
      const int before = started.get();
      ASSERT_TRUE(pool->enqueue(blocker())) << "blocking task " << i << " refused";
      ASSERT_TRUE(started.waitFor(before + 1)) << "blocking task " << i << " never started";
    }
  }

  // All blockers share the fixture's counter and gate, so opening `release` frees all those made
  // here at once.
  shared_ptr<VQ::test::BlockingTask> blocker() {
    return boost::make_shared<VQ::test::BlockingTask>(started, release);
  }

  shared_ptr<VQThreadPool> pool;
  VQ::test::Counter started;
  VQ::test::Gate release;
};

// The only worker is held while 20 tasks queue up, so they can run only one by one, in the order
// the queue hands them out.
TEST_F(PoolTest, RunsTasksOldestFirst) {
  pool = VQ::test::makePool(1, 1);  // one worker that may not grow
  occupy(1);
  std::mutex orderMutex;
  std::vector<int> order;
  VQ::test::Counter done;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(pool->enqueue(VQ::test::task([&, i] {
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(i);
      done.add();
    })));
  // The blocker is not among the 20: its worker took it off the queue before occupy returned.
  EXPECT_EQ(20, pool->getQueueSize());
  release.open();
  ASSERT_TRUE(done.waitFor(20));
  // The last task raises `done` while it still holds this mutex, so the lock waits for it to let
  // go before the vector is read.
  std::lock_guard<std::mutex> lock(orderMutex);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(i, order[i]) << "tasks ran out of order at " << i;
}

// A wake-up lost between an enqueue and a worker starting its wait leaves a
// task queued beside an idle worker: these rounds would then stall.
TEST(PoolWakeUp, NoTaskWaitsBesideAnIdleWorker) {
  auto pool = VQ::test::makePool(2, 2);  // cannot grow past the waiting workers
  for (int round = 0; round < 1000; ++round) {
    VQ::test::Gate done;
    ASSERT_TRUE(pool->enqueue(VQ::test::task([&done] { done.open(); })));
    // Waiting here before the next enqueue lets the workers run dry again, so each round repeats
    // the passage from waiting to woken.
    ASSERT_TRUE(done.waitOpen()) << "a task on an idle pool never ran, round " << round;
  }
  // The second half posts from several threads at once: 4 posters with 2000 tasks each make the
  // 8000 expected below.
  VQ::test::Counter ran;
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&] {
      // The result of enqueue is not looked at here; a refused task would show as a total below
      // 8000.
      for (int i = 0; i < 2000; ++i) pool->enqueue(VQ::test::task([&ran] { ran.add(); }));
    });
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(ran.waitFor(8000)) << ran.get() << " of 8000 tasks from four posters ran";
  // No fixture ends this pool, and destroying it without a shutdown would print a warning.
  pool->shutdown(false);
}

TEST_F(PoolTest, TaskKnowsItsWorkerAndItsState) {
  pool = VQ::test::makePool(2);
  // Declared before the lambda exists, so that the lambda can refer to the very task it runs in.
  shared_ptr<VQ::VQTask> task;
  std::atomic<bool> ranOnItsWorker{false};
  std::atomic<int> stateInside{-1};
  VQ::test::Gate done;
  task = VQ::test::task([&] {
    // The task gives out only a weak reference to its worker; an expired one locks to null and
    // leaves the flag false.
    shared_ptr<VQ::VQThread> worker = task->getThread().lock();
    ranOnItsWorker = worker && worker->isCurrentThread();
    stateInside = task->getState();
    done.open();
  });
  EXPECT_EQ(VQ::VQTask::kCreated, task->getState());
  EXPECT_EQ("undefined", task->getName());
  ASSERT_TRUE(pool->enqueue(task));
  ASSERT_TRUE(done.waitOpen());
  EXPECT_TRUE(ranOnItsWorker) << "the task's thread must be the worker running it";
  EXPECT_EQ(VQ::VQTask::kRunning, stateInside.load());
  // The state changes only after run has returned, which is later than the opening of `done`, so
  // it is polled and not read once.
  EXPECT_TRUE(eventually([&] { return task->getState() == VQ::VQTask::kFinished; }));
  task.reset();  // the lambda refers to it
}

TEST_F(PoolTest, WorkersRunOn640KiBStacks) {
  pool = VQ::test::makePool(1);
  // Stays 0 when the attributes cannot be read, which fails either check below.
  std::atomic<std::size_t> stackSize{0};
  VQ::test::Gate done;
  ASSERT_TRUE(pool->enqueue(VQ::test::task([&] {
    pthread_attr_t attributes;
    // Reads the attributes of the running thread itself, so the size is the one it got and not
    // just the one asked for.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      std::size_t size = 0;
      pthread_attr_getstacksize(&attributes, &size);
      stackSize = size;
      pthread_attr_destroy(&attributes);
    }
    done.open();
  })));
  ASSERT_TRUE(done.waitOpen());
#ifdef VQ_TEST_UNDER_TSAN
  // ThreadSanitizer enlarges every thread's stack for its own use.
  EXPECT_GE(stackSize.load(), 655360u) << "a worker's stack is under 640 KiB";
#else
  // 640 KiB is 640 * 1024 = 655360 bytes.
  EXPECT_EQ(655360u, stackSize.load()) << "a worker's stack is not 640 KiB";
#endif
}

// A number of busy workers out of ten, and the worker count expected after one more enqueue.
struct GrowthCase {
  int busy;
  int expectedWorkers;
};

class PoolGrowthTest : public PoolTest, public ::testing::WithParamInterface<GrowthCase> {};

// With 8 busy, two workers are idle and the count stays 10; with 9 busy, one is idle and the
// enqueue adds an eleventh.
TEST_P(PoolGrowthTest, GrowsWhenAtMostOneWorkerIsIdle) {
  pool = VQ::test::makePool(10);
  occupy(GetParam().busy);
  // In the case of 9, the last enqueue inside occupy saw only 8 busy, so no growth is due yet.
  ASSERT_EQ(10, pool->getThreadCount()) << "the pool grew before the tested enqueue";
  ASSERT_TRUE(pool->enqueue(blocker()));
  // Read right after the enqueue without polling: the pool must have grown by the time enqueue
  // returns.
  EXPECT_EQ(GetParam().expectedWorkers, pool->getThreadCount())
      << "enqueue with " << GetParam().busy << " of 10 workers busy";
}

INSTANTIATE_TEST_SUITE_P(NineOrEightOfTen, PoolGrowthTest,
                         ::testing::Values(GrowthCase{8, 10}, GrowthCase{9, 11}),
                         [](const ::testing::TestParamInfo<GrowthCase>& param) {
                           // Gives the test names 8Busy and 9Busy.
                           return std::to_string(param.param.busy) + "Busy";
                         });

TEST_F(PoolTest, ChecksItsGrowthAfterEvery50FinishedTasks) {
  // The 50 comes from the default batch of makePool, so a change of that default breaks the
  // arithmetic of this test.
  pool = VQ::test::makePool(10);
  VQ::test::Counter quickDone;
  // One at a time: a burst would grow the pool at its enqueues already.
  for (int i = 0; i < 49; ++i) {
    ASSERT_TRUE(pool->enqueue(VQ::test::task([&] { quickDone.add(); })));
    ASSERT_TRUE(quickDone.waitFor(i + 1));
  }
  ASSERT_TRUE(eventually([&] { return pool->getBusyCount() == 0; }));  // all 49 counted
  ASSERT_EQ(10, pool->getThreadCount());
  occupy(8);
  VQ::test::Gate releaseLast;
  // Has a gate of its own so that it can end alone: with the 49 quick tasks it makes 50 finished,
  // while the eight behind `release` stay busy.
  ASSERT_TRUE(pool->enqueue(boost::make_shared<VQ::test::BlockingTask>(started, releaseLast)));
  ASSERT_TRUE(started.waitFor(9));
  ASSERT_EQ(10, pool->getThreadCount()) << "the pool grew at an enqueue with 8 busy";
  // The 50th finished task is counted while its worker is still busy: 9 of 10.
  releaseLast.open();
  // This growth happens on the worker that finished the task and not inside a call made here,
  // hence the polling.
  EXPECT_TRUE(eventually([&] { return pool->getThreadCount() == 11; }))
      << "the check after 50 finished tasks did not grow the pool at 9 of 10 busy";
}

// Queued faster than the workers start, long tasks look like idle workers to a
// pool that counts only the busy ones.
TEST_F(PoolTest, ABurstOfLongTasksRunsAllAtOnce) {
  pool = VQ::test::makePool(10);
  // Unlike occupy, this does not wait for each task to start, so the busy count lags behind what
  // was queued.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(pool->enqueue(blocker())) << "task " << i;
  // None of the 30 can end before the gate opens, so reaching 30 takes 30 workers at the same
  // time.
  EXPECT_TRUE(started.waitFor(30)) << "only " << started.get() << " of 30 long tasks ran at once";
  EXPECT_EQ(0, pool->getQueueSize());
  // A lower bound only: the pool may hold idle workers beyond the 30 busy ones.
  EXPECT_LE(30, pool->getThreadCount());
}

// Two tasks that each wait for the other, queued behind a burst that holds
// every first worker.
TEST_F(PoolTest, TasksWaitingForEachOtherBehindABurstBothRun) {
  pool = VQ::test::makePool(10);
  // Ten blockers take the ten first workers and are not released during the test, so the next two
  // tasks depend on added workers.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool->enqueue(blocker())) << "task " << i;
  // Shared with the tasks, which may outlive this scope when the test fails.
  struct Meeting {
    VQ::test::Gate first;
    VQ::test::Gate second;
    VQ::test::Counter met;
  };
  auto meeting = std::make_shared<Meeting>();
  ASSERT_TRUE(pool->enqueue(VQ::test::task([meeting] {
    // Each task opens its own gate before waiting for the other's. Run one after the other on a
    // single worker, the first would time out and only the second would count, leaving `met` at 1.
    meeting->first.open();
    if (meeting->second.waitOpen()) meeting->met.add();
  })));
  ASSERT_TRUE(pool->enqueue(VQ::test::task([meeting] {
    meeting->second.open();
    if (meeting->first.waitOpen()) meeting->met.add();
  })));
  EXPECT_TRUE(meeting->met.waitFor(2)) << "the two tasks never ran side by side";
}

TEST_F(PoolTest, StopsGrowingWith190Busy) {
  pool = VQ::test::makePool(10);
  occupy(190);
  // Read instead of assumed, since the enqueues inside occupy decide how far the pool has grown.
  const int workers = pool->getThreadCount();
  ASSERT_EQ(190, pool->getBusyCount());
  // Capture begins after occupy, so the output compared below comes from the one enqueue at the
  // limit.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(pool->enqueue(blocker()));
  const std::string out = testing::internal::GetCapturedStdout();
  // The second number is the worker count plus 5: with 191 workers the line would end in
  // (190/196).
  EXPECT_EQ("INFO: Thread limit reached: (190/" + std::to_string(workers + 5) + ")\n", out);
  EXPECT_EQ(workers, pool->getThreadCount()) << "a worker was added with 190 busy";
}

TEST_F(PoolTest, NeverGrowsPastItsMaximum) {
  pool = VQ::test::makePool(2, 4);
  // Four blockers on two first workers already need the pool to grow to its maximum of 4.
  occupy(4);
  ASSERT_TRUE(pool->enqueue(blocker()));
  EXPECT_EQ(4, pool->getThreadCount());
  EXPECT_EQ(1, pool->getQueueSize()) << "the fifth task must wait for a free worker";
  // At the maximum, an explicit request is refused as well.
  EXPECT_FALSE(pool->resize(1));
}

TEST_F(PoolTest, ReportsWhatEscapesATaskAndGoesOn) {
  // A single worker fixes the order of the reports, and the task queued last can run only if that
  // same worker survived all three throws.
  pool = VQ::test::makePool(1, 1);
  // One of each kind a worker has to catch: the library's own error, a standard exception, and a
  // value that is no exception class.
  std::vector<shared_ptr<VQ::VQTask>> throwers = {
      VQ::test::task([] { VQ_THROW("mod", "meth", "boom"); }),
      VQ::test::task([] { throw std::runtime_error("plain failure"); }),
      VQ::test::task([] { throw 42; }),
  };
  VQ::test::Gate after;
  testing::internal::CaptureStdout();
  for (const auto& t : throwers) ASSERT_TRUE(pool->enqueue(t));
  ASSERT_TRUE(pool->enqueue(VQ::test::task([&] { after.open(); })));
  // The results are kept and checked only after the capture has ended, so that failure messages do
  // not land in the captured text.
  const bool nextRan = after.waitOpen();
  const bool idleAgain = eventually([&] { return pool->getBusyCount() == 0; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(nextRan) << "the worker did not take the task after the throwing ones";
  EXPECT_TRUE(idleAgain) << "the busy count was not restored after throwing tasks";
  // Each report is the prefix, the error's text and a newline. The text of the library's error
  // spans two lines, module and method first, then the message.
  EXPECT_EQ(std::string(kCaught) + "\tmod::meth\n\tboom\n" + kCaught + "plain failure\n" + kCaught +
                "unknown exception\n",
            out);
  // A task that threw still ends as finished; the state does not tell failure from success.
  for (const auto& t : throwers) EXPECT_EQ(VQ::VQTask::kFinished, t->getState());
}

TEST_F(PoolTest, ShutdownDropsQueuedTasksAndRefusesNewOnes) {
  pool = VQ::test::makePool(1, 1);
  auto running = blocker();
  ASSERT_TRUE(pool->enqueue(running));
  ASSERT_TRUE(started.waitFor(1));
  // These references keep the dropped tasks alive, so their states can be read after the pool has
  // let go of them.
  std::vector<shared_ptr<VQ::VQTask>> queued;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    queued.push_back(VQ::test::task([&] { ++ran; }));
    ASSERT_TRUE(pool->enqueue(queued.back()));
  }
  // The gate is still closed here, so the running task can end only because the shutdown calls its
  // exitTask.
  pool->shutdown(false);
  EXPECT_TRUE(running->wasAskedToStop()) << "shutdown must ask the running task to stop";
  EXPECT_EQ(0, pool->getThreadCount());
  EXPECT_EQ(0, pool->getQueueSize());
  auto late = VQ::test::task([&] { ++ran; });
  EXPECT_FALSE(pool->enqueue(late)) << "enqueue after shutdown must refuse";
  EXPECT_TRUE(eventually([&] { return running->getState() == VQ::VQTask::kFinished; }));
  pool.reset();  // joins the worker
  // Checked after the pool is gone, when no worker is left that could still raise the count.
  EXPECT_EQ(0, ran.load()) << "a dropped or refused task ran";
  // A dropped task keeps its first state: it is not marked finished or failed, so its owner cannot
  // learn of the drop from there.
  for (const auto& t : queued) EXPECT_EQ(VQ::VQTask::kCreated, t->getState());
  EXPECT_EQ(VQ::VQTask::kCreated, late->getState());
}

// Whoever keeps a stopped pool (the broker manager keeps every retired broker)
// must not keep its threads.
TEST_F(PoolTest, ShutdownEndsEveryWorkerThread) {
  // Counted before the pool exists, so threads that belong to the test program itself cancel out.
  const int before = VQ::test::threadsOfThisProcess();
  pool = VQ::test::makePool(10);
  occupy(12);  // grown past its first workers
  ASSERT_LE(before + 12, VQ::test::threadsOfThisProcess());
  // The fixture still holds the pool, so the threads must end through the shutdown and not through
  // the destructor.
  pool->shutdown(false);
  EXPECT_EQ(before, VQ::test::threadsOfThisProcessSettledTo(before))
      << "threads of a stopped pool are still there";
  EXPECT_EQ(12, started.get());
}

// Counts tasks that ran and tasks that died without running.
struct Ledger {
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
};

class CountedTask : public VQ::VQTask {
 public:
  explicit CountedTask(Ledger& ledger) : taskLedger(ledger) {}
  // Counts the end of each task object, run or not, so `destroyed` includes the tasks that `ran`
  // counts too.
  ~CountedTask() override { ++taskLedger.destroyed; }
  void run() override { ++taskLedger.ran; }

 private:
  Ledger& taskLedger;
};

TEST(PoolShutdownRace, AnAcceptedTaskIsNeverLeftInTheQueue) {
  for (int round = 0; round < 20; ++round) {
    Ledger ledger;
    std::atomic<int> accepted{0};
    auto pool = VQ::test::makePool(4);
    std::vector<std::thread> enqueuers;
    for (int e = 0; e < 4; ++e)
      enqueuers.emplace_back([&] {
        while (pool->enqueue(boost::make_shared<CountedTask>(ledger))) ++accepted;
      });
    // Gives the enqueuers time to get going, so that the shutdown falls among their pushes. Each
    // of them loops until its first refusal, so the shutdown is also what ends them.
    std::this_thread::sleep_for(milliseconds(2));
    pool->shutdown(false);
    // Looked at while enqueuers may still be pushing, and again once they have ended: neither look
    // may find a late task.
    EXPECT_EQ(0, pool->getQueueSize())
        << "round " << round << ": a task was queued after shutdown emptied the queue";
    for (std::thread& t : enqueuers) t.join();
    EXPECT_EQ(0, pool->getQueueSize()) << "round " << round;
    // Ending the pool waits for its workers, which may still hold the last tasks; the ledger is
    // complete only after that.
    pool.reset();
    // Every task object is gone; each accepted one either ran or was dropped
    // by the shutdown, and the last refused one of each enqueuer died too.
    EXPECT_EQ(accepted.load() + 4, ledger.destroyed.load()) << "round " << round;
    // Not equal, since the shutdown drops accepted tasks that were still queued: with 500 accepted
    // and 3 dropped, 497 ran.
    EXPECT_LE(ledger.ran.load(), accepted.load()) << "round " << round;
  }
}

TEST_F(PoolTest, DestroyingARunningPoolWarnsOnceAndJoinsItsWorkers) {
  pool = VQ::test::makePool(3);
  auto running = blocker();
  ASSERT_TRUE(pool->enqueue(running));
  ASSERT_TRUE(started.waitFor(1));
  // Watches the pool without keeping it alive, so the reset below drops the last reference.
  boost::weak_ptr<VQThreadPool> watch = pool;
  testing::internal::CaptureStdout();
  // The destructor runs here, on the test's thread, and waits for the workers. That is why the
  // state below is read once, without polling.
  pool.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(kNotShutDown, out);
  EXPECT_TRUE(watch.expired()) << "the pool outlived its last reference (monitor cycle?)";
  EXPECT_TRUE(running->wasAskedToStop());
  EXPECT_EQ(VQ::VQTask::kFinished, running->getState())
      << "the pool's end returned before its worker finished";
}

struct LastReferenceCase {
  const char* name;
  bool shutDownFirst;
  const char* expectedOut;
};

TEST(PoolLastReference, MayBeDroppedOnItsOwnWorker) {
  const LastReferenceCase cases[] = {
      {"dropped while running", false, kNotShutDown},
      {"shut down, then dropped, from its own worker", true, ""},
  };
  for (const LastReferenceCase& c : cases) {
    auto pool = VQ::test::makePool(3);
    boost::weak_ptr<VQThreadPool> watch = pool;
    // The lambda's captures are const and its copies must share one reference to the pool; through
    // this extra pointer the task can drop that reference itself.
    auto holder = std::make_shared<shared_ptr<VQThreadPool>>(pool);
    VQ::test::Gate go;
    VQ::test::Gate carriedOn;
    const bool shutDownFirst = c.shutDownFirst;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pool->enqueue(VQ::test::task([holder, &go, &carriedOn, shutDownFirst] {
      go.waitOpen();
      if (shutDownFirst) (*holder)->shutdown(false);
      holder->reset();  // the last reference: the pool ends on this worker
      carriedOn.open();
    })));
    // The test lets go while the task still waits at `go`, which leaves the reference in `holder`
    // as the last one.
    pool.reset();
    go.open();
    const bool back = carriedOn.waitOpen();
    // The destructor runs on the worker, so its end is awaited through the weak reference before
    // the capture is closed.
    const bool gone = eventually([&] { return watch.expired(); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(back) << c.name << ": the worker did not come back from ending its pool";
    EXPECT_TRUE(gone) << c.name << ": the pool was not destroyed";
    EXPECT_EQ(c.expectedOut, out) << c.name;
  }
}

TEST_F(PoolTest, FailedGrowthIsLoggedAndTheTaskStaysQueued) {
  pool = VQ::test::makePool(10);
  // Nine of ten busy is the point where the next enqueue tries to add a worker.
  occupy(9);
  ko::log::Capture log;
  bool accepted = false;
  {
    // This scope puts the old stack size back before the last enqueue below, which must be able to
    // make a worker.
    ImpossibleStacks noThreads;
    accepted = pool->enqueue(blocker());
  }
  EXPECT_TRUE(accepted) << "enqueue must still report the task it queued";
  EXPECT_EQ(10, pool->getThreadCount()) << "a worker that could not be made was counted";
  const auto records = log.records();
  ASSERT_EQ(1u, records.size()) << "expected one log line for the failed worker";
  EXPECT_EQ(2, records[0].level);
  EXPECT_EQ("core.thread", records[0].category);
  EXPECT_EQ("VQ::VQThread::launch", records[0].function);
  EXPECT_EQ(kTooManyThreads, records[0].message);
  // The tenth worker was idle, so the task runs; the pool grows again later.
  EXPECT_TRUE(started.waitFor(10)) << "the queued task never ran";
  // All ten workers are busy by now, so this enqueue asks for growth again.
  ASSERT_TRUE(pool->enqueue(blocker()));
  EXPECT_EQ(11, pool->getThreadCount()) << "growth must resume once threads can be made";
}

TEST(PoolInit, FailedWorkerCreationThrowsAndKeepsTheWorkersMade) {
  ko::log::Capture log;
  // Built without makePool, which would call init itself, outside the try block.
  auto pool = boost::make_shared<VQThreadPool>(3, 200, 50);
  try {
    // Unwinding destroys this before the handler runs, so the usual stack size is back even though
    // init throws.
    ImpossibleStacks noThreads;
    pool->init(3);
    FAIL() << "init must throw when no worker can be made";
  } catch (const VQ::VQError& error) {
    EXPECT_EQ(std::string("\tpthread::pthread\n\t") + kTooManyThreads, error.what());
  }
  // The very first worker already fails, so there are none to keep.
  EXPECT_EQ(0, pool->getThreadCount());
  EXPECT_TRUE(log.contains(kTooManyThreads));
  EXPECT_FALSE(pool->enqueue(VQ::test::task([] {}))) << "a pool without workers accepted a task";
}

// Ignores the request to stop; only cancellation ends it early.
class StubbornTask : public VQ::VQTask {
 public:
  explicit StubbornTask(VQ::test::Counter& started) : startedCount(started) {}
  // exitTask is not overridden to end the loop, which lasts at least 10000 * 1 ms = 10 s if nobody
  // cancels it.
  void run() override {
    startedCount.add();
    for (int i = 0; i < 10000; ++i) ::usleep(1000);  // usleep is a cancellation point
    // Cancellation unwinds out of the loop and never gets here, so the flag tells the two endings
    // apart.
    finishedNormally = true;
  }
  std::atomic<bool> finishedNormally{false};

 private:
  VQ::test::Counter& startedCount;
};

// AddressSanitizer mistakes the stack left behind by a cancelled thread's
// unwinding for an overflow, so the cancellation is checked in the other builds.
TEST_F(PoolTest, ForcedShutdownCancelsWorkersAndRestoresTheBusyCount) {
#ifdef VQ_TEST_UNDER_ASAN
  GTEST_SKIP() << "thread cancellation is not checked under AddressSanitizer";
#endif
  pool = VQ::test::makePool(2);
  // Kept by the test so that the flag and the state can be read after the worker is gone.
  auto stubborn = boost::make_shared<StubbornTask>(started);
  ASSERT_TRUE(pool->enqueue(stubborn));
  ASSERT_TRUE(started.waitFor(1));
  pool->shutdown(true);
  EXPECT_FALSE(stubborn->finishedNormally) << "the forced shutdown waited the task out";
  EXPECT_EQ(0, pool->getBusyCount()) << "a cancelled task left its worker counted busy";
  // The cancelled task never came to the step that marks it finished, so it stays in the running
  // state for good.
  EXPECT_EQ(VQ::VQTask::kRunning, stubborn->getState());
  EXPECT_FALSE(pool->enqueue(VQ::test::task([] {})));
}

}  // namespace

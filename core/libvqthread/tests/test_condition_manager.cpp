#include <vqthread/vqconditionmanager.hxx>

#include <vqthreadtesting.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Long enough for a started thread to reach its wait, short enough for CI.
constexpr milliseconds kSettle(50);

// Threads that each wait once on a name and count their return.
class Waiters {
 public:
  Waiters(VQ::VQConditionManager& manager, const std::string& name, int count)
      : waitedManager(manager), waitedName(name) {
    for (int i = 0; i < count; ++i)
      threads.emplace_back([this] {
        entering.add();
        waitedManager.waitSynchronizer(waitedName);
        returned.add();
      });
    entering.waitFor(count);
    std::this_thread::sleep_for(kSettle);
  }
  ~Waiters() {
    // Never leave a thread behind, whatever the test found.
    while (returned.get() < static_cast<int>(threads.size())) {
      waitedManager.signalCondition(waitedName);
      std::this_thread::sleep_for(milliseconds(1));
    }
    for (std::thread& t : threads) t.join();
  }
  VQ::test::Counter returned;

 private:
  VQ::VQConditionManager& waitedManager;
  std::string waitedName;
  VQ::test::Counter entering;
  std::vector<std::thread> threads;
};

TEST(ConditionManager, UnknownAndEmptyNamesReturnAtOnce) {
  VQ::VQConditionManager manager;
  manager.createCondition("");  // registers nothing
  manager.signalCondition("never-created");
  manager.signalCondition("");
  // Each wait runs on a thread of its own, so a wait that blocks fails here
  // (and is released by a broadcast) instead of hanging the test.
  for (const char* name : {"never-created", ""}) {
    Waiters waiter(manager, name, 1);
    EXPECT_TRUE(waiter.returned.waitFor(1))
        << "waitSynchronizer(\"" << name << "\") waited instead of returning at once";
  }
}

TEST(ConditionManager, OneBroadcastWakesEveryCurrentWaiter) {
  VQ::VQConditionManager manager;
  manager.createCondition("remote");
  Waiters waiters(manager, "remote", 4);
  EXPECT_EQ(0, waiters.returned.get()) << "a waiter returned without a broadcast";
  manager.signalCondition("remote");
  EXPECT_TRUE(waiters.returned.waitFor(4))
      << "one broadcast must wake all four waiters, woke " << waiters.returned.get();
}

TEST(ConditionManager, BroadcastWithoutWaiterIsNotRemembered) {
  VQ::VQConditionManager manager;
  manager.createCondition("heartBeat");
  manager.signalCondition("heartBeat");
  Waiters waiter(manager, "heartBeat", 1);
  // Passes only if the full 50 ms go by without a return.
  EXPECT_FALSE(waiter.returned.waitFor(1, kSettle))
      << "a broadcast made before the wait began must not end it";
  manager.signalCondition("heartBeat");
  EXPECT_TRUE(waiter.returned.waitFor(1)) << "the next broadcast must end the wait";
}

TEST(ConditionManager, NamesAreIndependent) {
  VQ::VQConditionManager manager;
  manager.createCondition("remote");
  manager.createCondition("firstBeat");
  Waiters waiter(manager, "firstBeat", 1);
  manager.signalCondition("remote");
  EXPECT_FALSE(waiter.returned.waitFor(1, kSettle)) << "a broadcast of another name woke it";
  manager.signalCondition("firstBeat");
  EXPECT_TRUE(waiter.returned.waitFor(1));
}

}  // namespace

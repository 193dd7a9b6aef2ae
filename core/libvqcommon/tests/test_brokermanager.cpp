// The process's broker registry: adding, removing, erasing, lookups by index
// and by URL, and stopping every broker.

#include "brokertestmodules.hxx"

#include <gtest/gtest.h>

using namespace VQ;
using VQ::test::errorText;
using VQ::test::makeBroker;

namespace {

// The manager is one object for the whole process, so a broker left over from another test would
// shift the counts and indexes checked here. Emptying it both before and after each test keeps the
// tests independent of their order.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager->killAllBroker(); }
  void TearDown() override { manager->killAllBroker(); }

  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
};

// The lookup by URL on an empty manager is expected to fail with this same text, naming
// getAnyBroker, so both checks share it.
const std::string kNoBroker = VQError::format(
    "VQBrokerManager", "getAnyBroker", "There is no current broker defined in BrokerManager.");

}  // namespace

TEST_F(ManagerTest, IsOnePerProcess) { EXPECT_EQ(manager, VQBrokerManager::getInstance()); }

TEST_F(ManagerTest, BrokerIsListedOnce) {
  const VQBrokerPtr broker = makeBroker("single", 6001);
  EXPECT_EQ(1, manager->getBrokerCount()) << "createBroker adds the broker";
  manager->addBroker(broker);
  EXPECT_EQ(1, manager->getBrokerCount());
  EXPECT_EQ(broker, manager->getBrokerAt(0));
  EXPECT_EQ(broker, manager->getAnyBroker());
}

TEST_F(ManagerTest, UrlLookupByPortFollowedBySlash) {
  const VQBrokerPtr short_ = makeBroker("short", 5401);
  const VQBrokerPtr long_ = makeBroker("long", 54010);
  struct Case {
    const char* url;
    VQBrokerPtr expected;
  } cases[] = {
      {"http://127.0.0.1:54010/", long_},         {"http://127.0.0.1:5401/", short_},
      {"http://somehost:54010/index.xml", long_}, {"http://10.0.0.9:5401/anything", short_},
      {"http://127.0.0.1:54010", short_},  // no slash after the port: no match, the first broker
      {"http://127.0.0.1:9999/", short_},         {"", short_},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, manager->getBrokerByUrl(c.url)) << c.url;
  }
}

TEST_F(ManagerTest, EmptyManagerHasNoBroker) {
  EXPECT_EQ(kNoBroker, errorText([&] { manager->getAnyBroker(); }));
  EXPECT_EQ(kNoBroker, errorText([&] { manager->getBrokerByUrl("http://127.0.0.1:54010/"); }));
}

TEST_F(ManagerTest, IndexIsCheckedUnderTheLock) {
  makeBroker("only", 6002);
  // With one broker only index 0 is valid: 1 is the first past the end, and -1 must be refused
  // too.
  for (int index : {-1, 1, 5}) {
    EXPECT_EQ(VQError::format("VQBrokerManager", "getBrokerAt",
                              "There is no broker at index " + std::to_string(index) + "."),
              errorText([&] { manager->getBrokerAt(index); }))
        << index;
  }
}

TEST_F(ManagerTest, RemoveShutsDownEraseDoesNot) {
  const VQBrokerPtr removed = makeBroker("removed", 6003);
  VQBrokerPtr erased = makeBroker("erased", 6004);
  const VQBrokerPtr kept = makeBroker("kept", 6005);
  manager->removeBroker(removed);
  manager->eraseBroker(erased);
  EXPECT_TRUE(removed->isStopped());
  EXPECT_FALSE(erased->isStopped());
  EXPECT_EQ(1, manager->getBrokerCount());
  // Both earlier entries are gone, so the third broker has moved from index 2 to 0.
  EXPECT_EQ(kept, manager->getBrokerAt(0));

  // The manager keeps retired brokers alive.
  const boost::weak_ptr<VQBroker> watch = erased;
  erased.reset();
  EXPECT_FALSE(watch.expired());
  // Erasing left this broker running, so the test stops it itself.
  watch.lock()->shutdown();
}

TEST_F(ManagerTest, KillAllBrokerStopsEveryBroker) {
  const VQBrokerPtr a = makeBroker("a", 6006);
  const VQBrokerPtr b = makeBroker("b", 6007);
  manager->killAllBroker();
  EXPECT_TRUE(a->isStopped());
  EXPECT_TRUE(b->isStopped());
  EXPECT_EQ(0, manager->getBrokerCount());
}

TEST_F(ManagerTest, ConcurrentLookupsWhileBrokersComeAndGo) {
  const VQBrokerPtr stable = makeBroker("stable", 6100);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      EXPECT_TRUE(manager->getBrokerByUrl("http://h:6100/"));
      const int count = manager->getBrokerCount();
      try {
        // The count may be stale by now: with 2 read and the transient broker then gone, index 1
        // no longer exists and the call throws.
        if (count > 0) manager->getBrokerAt(count - 1);
      } catch (const VQError&) {
        // The list shrank meanwhile: reported, never read out of range.
      }
    }
  });
  for (int i = 0; i < 20; ++i) makeBroker("transient" + std::to_string(i), 6101 + i)->shutdown();
  // The reader loops until this is set, so it must come before the join.
  done = true;
  reader.join();
  EXPECT_EQ(1, manager->getBrokerCount());
}

// A broker's child records in one process: registration and its
// replacement, unregistration with its event, the heartbeat check's count of
// misses and its drop of lost children, the walk that drops dead records,
// and the lists that span the children. The remote sides are the network
// tests' business.

#include "brokertestmodules.hxx"

#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokerproxy.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqtestcontrolmodules.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace VQ;
using VQ::test::errorText;
using VQ::test::hostModule;
using VQ::test::messagesStartingWith;
using VQ::test::VQTestMemory;

namespace {

// A memory module that asks the broker about its children while an event
// is raised: it would block for good if the broker raised the event under
// its child-map lock.
class ProbingMemory : public VQTestMemory {
 public:
  explicit ProbingMemory(boost::shared_ptr<VQBroker> broker) : VQTestMemory(std::move(broker)) {
    declareMethod("raiseEvent", "VQMemory", "Raises an event and counts the children.");
    bindMember(this, &ProbingMemory::probe);
  }
  void probe(const std::string& name, const VQValue& value) {
    std::vector<VQModuleInfo> brokers;
    getParentBroker()->getBrokerList(brokers);
    childrenSeen.push_back(static_cast<int>(brokers.size()));
    raiseEvent(name, value);
  }
  std::vector<int> childrenSeen;
};

class ChildBrokerTest : public VQ::test::BrokerFixture {
 protected:
  VQBrokerImpl& impl() { return broker->getImpl(); }

  boost::shared_ptr<VQModuleInfo> record(const std::string& name, int port = 9600) {
    const boost::shared_ptr<VQModuleInfo> info = boost::make_shared<VQModuleInfo>();
    info->name = name;
    info->ip = "127.0.0.1";
    info->port = port;
    info->architecture = 1;
    info->keepAlive = true;
    return info;
  }
  // A registered child's record, with its beat bookkeeping and a proxy.
  boost::shared_ptr<VQBrokerInfo> child(const std::string& name, int port = 9600) {
    return boost::make_shared<VQBrokerInfoRPC>(broker, record(name, port));
  }
  // A child whose beat was `seconds` ago.
  void beatAgo(const std::string& name, int seconds) {
    const auto information = impl().getConnectionInformation(name);
    information->stampBeat();
    information->lastBeat -= static_cast<std::int64_t>(seconds) * 1000000;
  }
  std::vector<std::string> childNames() {
    std::vector<VQModuleInfo> brokers;
    broker->getBrokerList(brokers);
    std::vector<std::string> names;
    for (const VQModuleInfo& info : brokers) names.push_back(info.name);
    return names;
  }
};

}  // namespace

TEST_F(ChildBrokerTest, RecordsCopyTheChildAndAreAlwaysBrokers) {
  const boost::shared_ptr<VQModuleInfo> source = record("kid", 9700);
  source->isABroker = false;
  source->processId = 42;
  const VQBrokerInfoRPC info(broker, source);
  EXPECT_EQ("kid", info.name);
  EXPECT_EQ(9700, info.port);
  EXPECT_EQ(42, info.processId);
  EXPECT_TRUE(info.isABroker);
  EXPECT_TRUE(info.keepAlive);
  ASSERT_TRUE(info.getConnectionInformation());
  EXPECT_FALSE(info.getConnectionInformation()->hasBeaten);
  EXPECT_EQ(0, info.getConnectionInformation()->missed);
  EXPECT_TRUE(info.getBrokerProxy());

  const VQBrokerInfo plain(broker, boost::shared_ptr<VQModuleInfo>());
  EXPECT_TRUE(plain.isABroker);
  EXPECT_FALSE(plain.getConnectionInformation());
  EXPECT_FALSE(plain.getBrokerProxy());
}

TEST_F(ChildBrokerTest, ARegistrationWithoutNameIsRefused) {
  ko::log::Capture capture;
  EXPECT_EQ(0, impl().registerBroker(child("")));
  EXPECT_EQ(1u, messagesStartingWith(capture, "No broker name").size());
  EXPECT_EQ(0, impl().getChildBrokerCount());
}

TEST_F(ChildBrokerTest, ASecondRegistrationReplacesTheFirstWithItsEvent) {
  const auto memory = hostModule<VQTestMemory>(broker);
  ko::log::Capture capture;
  const boost::shared_ptr<VQBrokerInfo> first = child("kid", 9601);
  const boost::shared_ptr<VQBrokerInfo> second = child("kid", 9602);
  impl().registerBroker(first);
  impl().registerBroker(second);
  EXPECT_EQ(1, impl().getChildBrokerCount());
  EXPECT_EQ(second, impl().getChildBroker("kid"));
  EXPECT_EQ(1, memory->received.count("ClientDisconnected", "kid"));
  EXPECT_EQ((std::vector<std::string>{"Client \"kid\" connected from 127.0.0.1:9601",
                                      "Client \"kid\" connected from 127.0.0.1:9602"}),
            messagesStartingWith(capture, "Client \"kid\" connected"));
  EXPECT_EQ(1u,
            messagesStartingWith(capture, "Removing previously registered client \"kid\"").size());
}

TEST_F(ChildBrokerTest, UnregistrationRaisesItsEventOutsideTheChildMapLock) {
  const auto memory = hostModule<ProbingMemory>(broker);
  impl().registerBroker(child("a"));
  impl().registerBroker(child("b"));
  ko::log::Capture capture;
  VQModuleInfo gone;
  gone.name = "a";
  EXPECT_EQ(0, impl().unregisterBroker(gone));
  EXPECT_EQ((std::vector<std::string>{"b"}), childNames());
  EXPECT_EQ((std::vector<int>{1}), memory->childrenSeen);
  EXPECT_EQ(1, memory->received.count("ClientDisconnected", "a"));
  EXPECT_EQ(1u, messagesStartingWith(capture, "Client \"a\" unregistered").size());

  // An unknown name changes nothing and raises nothing.
  gone.name = "nobody";
  EXPECT_EQ(0, impl().unregisterBroker(gone));
  EXPECT_EQ(1u, memory->received.all().size());
}

TEST_F(ChildBrokerTest, WithoutMemoryModuleTheChildIsStillDropped) {
  impl().registerBroker(child("a"));
  ko::log::Capture capture;
  VQModuleInfo gone;
  gone.name = "a";
  EXPECT_EQ(0, impl().unregisterBroker(gone));
  EXPECT_EQ(0, impl().getChildBrokerCount());
  EXPECT_EQ(1u, messagesStartingWith(capture, "Client \"a\" unregistered").size());
}

TEST_F(ChildBrokerTest, AnUnknownChildHasNoConnectionInformation) {
  impl().registerBroker(child("a"));
  EXPECT_EQ(VQError::format("VQBroker", "getConnectionInformation Client lost ", "nobody"),
            errorText([&] { impl().getConnectionInformation("nobody"); }));
  EXPECT_EQ((std::vector<std::string>{"a"}), childNames());
}

TEST_F(ChildBrokerTest, TheCheckCountsMissesAndDropsEveryLostChildAtOnce) {
  const auto memory = hostModule<VQTestMemory>(broker);
  const auto network = hostModule<VQNetwork>(broker);
  int signals = 0;
  network->firstProcessSignal.connect([&] { ++signals; });
  for (const char* name : {"lost1", "lost2", "quiet", "alive", "never"})
    impl().registerBroker(child(name));
  beatAgo("lost1", 11);
  beatAgo("lost2", 30);
  beatAgo("alive", 0);
  // "quiet" missed earlier checks: the misses are never reset.
  beatAgo("quiet", 11);
  ko::log::Capture capture;
  for (int check = 1; check <= 5; ++check) {
    impl().checkHeartBeat(*network);
    beatAgo("alive", 0);
    if (check == 2) beatAgo("quiet", 0);
  }
  EXPECT_EQ(5u, messagesStartingWith(capture, "Client \"lost1\" is not responding...").size());
  EXPECT_EQ(2u, messagesStartingWith(capture, "Client \"quiet\" is not responding...").size());
  EXPECT_EQ(5, impl().getChildBrokerCount());

  impl().checkHeartBeat(*network);
  EXPECT_EQ(1u, messagesStartingWith(capture, "Client \"lost1\" was lost").size());
  EXPECT_EQ(1u, messagesStartingWith(capture, "Client \"lost2\" was lost").size());
  EXPECT_EQ((std::vector<std::string>{"alive", "never", "quiet"}), childNames());
  // One event from the check, one from the unregistration, for each.
  EXPECT_EQ(2, memory->received.count("ClientDisconnected", "lost1"));
  EXPECT_EQ(2, memory->received.count("ClientDisconnected", "lost2"));
  EXPECT_EQ(2, signals);
}

TEST_F(ChildBrokerTest, TheWalkDropsChildrenWithoutProxy) {
  VQ::test::makeModule<VQ::test::Calculator>(broker, "calc");
  ko::log::Capture capture;
  // Dropped by the first walk: the registration's own search for the
  // network module (there is none here) or the list below.
  impl().registerBroker(boost::make_shared<VQBrokerInfo>(broker, record("ghost")));
  const auto modules = boost::make_shared<std::vector<VQModuleInfo>>(1);
  EXPECT_EQ(0, broker->getGlobalModuleList(modules));
  ASSERT_EQ(1u, modules->size()) << "the list is emptied first and holds the root's modules";
  EXPECT_EQ("calc", (*modules)[0].name);
  EXPECT_EQ(0, impl().getChildBrokerCount());
  EXPECT_EQ(
      1u,
      messagesStartingWith(capture, "xIterateChildBroker: broker ghost has been killed").size());
  EXPECT_TRUE(capture.contains("child lost wait a few second"));
}

TEST_F(ChildBrokerTest, ALocalModuleIsFoundBeforeAnyChildIsAsked) {
  VQ::test::makeModule<VQ::test::Calculator>(broker, "calc");
  // The placeholder-free answer needs no child: a child's proxy is never called.
  impl().registerBroker(child("kid"));
  const auto description = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, impl().getModuleInfoByName("calc", false, description));
  EXPECT_EQ("calc", description->name);
}

TEST_F(ChildBrokerTest, OneCheckLoopRunsWhileThereAreChildren) {
  const auto network = hostModule<VQNetwork>(broker);
  ko::log::Capture capture;
  // Children come and go faster than a loop ends: whichever registration
  // finds the lock taken, one loop must be left running for the last child.
  for (int round = 0; round < 20; ++round) {
    impl().registerBroker(child("flicker"));
    VQModuleInfo gone;
    gone.name = "flicker";
    impl().unregisterBroker(gone);
  }
  impl().registerBroker(child("stale"));
  const auto information = impl().getConnectionInformation("stale");
  beatAgo("stale", 30);
  information->missed = 5;
  // A second loop started meanwhile returns at once.
  auto second = std::async(std::launch::async, [&] { network->runHeartBeatCheck(); });
  EXPECT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(2)));
  // The running loop's next check drops the stale child (first check 4 s
  // after it started).
  bool dropped = false;
  for (int i = 0; i < 100 && !dropped; ++i) {
    dropped = impl().getChildBrokerCount() == 0;
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(dropped) << "no check loop was left running";
  EXPECT_EQ(1u, messagesStartingWith(capture, "Client \"stale\" was lost").size());
}

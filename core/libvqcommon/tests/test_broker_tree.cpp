// The broker tree across processes on 127.0.0.1: a child registers and its
// modules are found and called from the parent and the other way round; a
// parent that dies ends a child without keep-alive and leaves one with
// keep-alive serving; a child that stops beating is dropped with its event
// and its proxies; a broker leaves its parent and reconnects to another; a
// failing posted call reaches the logger module of the parent's process.
// Timings are only bounded, never asserted.

#include "brokertestmodules.hxx"

#include <brokerprocess.hxx>
#include <vqtestcontrolmodules.hxx>
#include <vqproxies/vqloggerproxy.hxx>

#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace VQ;
using VQ::test::BrokerProcess;
using VQ::test::hostModule;

namespace {

const char kLocal[] = "127.0.0.1";
const char kChildModule[] = "VQTestModule";  // hosted by the test broker with --modules

// Polls `condition` for at most `ms`.
bool within(int ms, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::vector<std::string> childNames(const VQBrokerPtr& broker) {
  std::vector<VQModuleInfo> brokers;
  broker->getBrokerList(brokers);
  std::vector<std::string> names;
  for (const VQModuleInfo& info : brokers) names.push_back(info.name);
  return names;
}

bool holdsModule(const std::vector<VQModuleInfo>& modules, const std::string& name) {
  for (const VQModuleInfo& info : modules) {
    if (info.name == name) return true;
  }
  return false;
}

std::vector<std::string> childArguments(const std::string& name, int parentPort, int flags) {
  return {"--name",
          name,
          "--parent-ip",
          kLocal,
          "--parent-port",
          std::to_string(parentPort),
          "--flags",
          std::to_string(flags),
          "--modules",
          "--seconds",
          "90"};
}

class BrokerTreeTest : public VQ::test::StopsBrokers {
 protected:
  // A networked broker of this process; keep-alive, so that losing a parent
  // never ends the test program.
  VQBrokerPtr launch(const std::string& name, int parentPort = 0) {
    return VQBroker::createBroker(name, kLocal, 0, parentPort ? kLocal : "", parentPort,
                                  VQBroker::kKeepAlive, "", true);
  }
  static bool isChild(const VQBrokerPtr& parent, const std::string& name) {
    return parent->getImpl().getChildBroker(name) != nullptr;
  }
  // Children registered within the parent's own process, one under each of
  // kOtherAndOwnAddress: `prefix` followed by the address.
  static void registerInProcess(const VQBrokerPtr& parent, const std::string& prefix) {
    for (const char* ip : kOtherAndOwnAddress) {
      const auto record = boost::make_shared<VQModuleInfo>();
      record->name = prefix + ip;
      record->ip = ip;
      record->port = 1;
      parent->getImpl().registerBroker(boost::make_shared<VQBrokerInfoRPC>(parent, record));
    }
  }
  // A connection from `caller`'s network module to `target` at `parent`.
  static boost::shared_ptr<VQValue> connect(const VQBrokerPtr& caller, const VQBrokerPtr& parent,
                                            const std::string& target) {
    const auto module = boost::make_shared<VQModuleInfo>();
    module->name = target;
    return caller->getImpl().getNetwork()->createConnection(
        module, endPointUrl(kLocal, parent->getPort()), 10);
  }
  // An address that is not the one every test's requests come from, and that one.
  static constexpr const char* kOtherAndOwnAddress[] = {"127.0.0.2", kLocal};
};

}  // namespace

TEST_F(BrokerTreeTest, AChildIsListedAndItsModulesAreFoundBothWays) {
  const VQBrokerPtr parent = launch("treeParent");
  VQ::test::makeModule<VQ::test::Calculator>(parent, "parentCalc");
  BrokerProcess child(childArguments("treeChild", parent->getPort(), VQBroker::kKeepAlive));
  ASSERT_NE(0, child.port());
  ASSERT_TRUE(within(10000, [&] { return isChild(parent, "treeChild"); }));
  EXPECT_EQ((std::vector<std::string>{"treeChild"}), childNames(parent));

  const auto modules = boost::make_shared<std::vector<VQModuleInfo>>();
  EXPECT_EQ(0, parent->getGlobalModuleList(modules));
  EXPECT_TRUE(holdsModule(*modules, "parentCalc"));
  EXPECT_TRUE(holdsModule(*modules, kChildModule)) << "the child's modules are in the root's list";

  // Found below the parent and called in the child's process.
  const VQProxyPtr down = parent->getProxy(kChildModule, 0);
  EXPECT_FALSE(down->isLocal());
  EXPECT_EQ("treeChild", down->getRemoteBrokerName());
  EXPECT_EQ(5, (down->call<int, int, int>("add", 2, 3)));

  // A broker below the child finds the parent's module above it, through
  // the child, and calls it here.
  const VQBrokerPtr grandChild = launch("treeGrandChild", child.port());
  ASSERT_TRUE(grandChild);
  const VQProxyPtr up = boost::make_shared<VQProxy>(grandChild, "parentCalc");
  EXPECT_FALSE(up->isLocal());
  EXPECT_EQ(8, (up->call<int, int>("twice", 4)));
}

TEST_F(BrokerTreeTest, AChildWithoutKeepAliveEndsWhenItsParentDies) {
  BrokerProcess parent({"--name", "mortalParent", "--seconds", "90"});
  ASSERT_NE(0, parent.port());
  BrokerProcess child(childArguments("mortalChild", parent.port(), 0));
  ASSERT_NE(0, child.port());
  ASSERT_TRUE(child.waitForError("mortalChild is listening on", 10000)) << child.errorOutput();
  parent.sendSignal(SIGKILL);
  // Three failed beats a second apart, each refused at once.
  EXPECT_EQ(0, child.waitForExit(30000));
  const std::string log = child.errorOutput();
  EXPECT_NE(std::string::npos, log.find("mortalChild cannot ping server")) << log;
  EXPECT_NE(std::string::npos, log.find("mortalChild exit")) << log;
}

TEST_F(BrokerTreeTest, AChildWithKeepAliveServesOnWhenItsParentDies) {
  BrokerProcess parent({"--name", "lostParent", "--seconds", "90"});
  ASSERT_NE(0, parent.port());
  BrokerProcess child(childArguments("survivor", parent.port(), VQBroker::kKeepAlive));
  ASSERT_NE(0, child.port());
  ASSERT_TRUE(child.waitForError("survivor is listening on", 10000)) << child.errorOutput();
  const auto killed = std::chrono::steady_clock::now();
  parent.sendSignal(SIGKILL);
  ASSERT_TRUE(child.waitForError("survivor server lost", 30000)) << child.errorOutput();
  // Three failed beats a second apart, however fast each one fails.
  EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(1500));
  EXPECT_EQ(-1, child.waitForExit(1500)) << "the child goes on";

  // It still answers: a broker of this process that takes it as parent
  // registers and calls its module.
  const VQBrokerPtr below = launch("belowSurvivor", child.port());
  const VQProxyPtr proxy = boost::make_shared<VQProxy>(below, kChildModule);
  EXPECT_EQ(7, (proxy->call<int, int, int>("add", 3, 4)));
}

TEST_F(BrokerTreeTest, AStoppedChildIsDroppedWithItsEventAndItsProxies) {
  const VQBrokerPtr parent = launch("watchfulParent");
  const auto memory = hostModule<VQ::test::VQTestMemory>(parent);
  BrokerProcess child(childArguments("sleeper", parent->getPort(), 0));
  ASSERT_NE(0, child.port());
  ASSERT_TRUE(within(10000, [&] { return isChild(parent, "sleeper"); }));
  ASSERT_TRUE(within(5000, [&] {
    return parent->getImpl().getConnectionInformation("sleeper")->hasBeaten.load();
  }));
  const VQProxyPtr cached = parent->getProxy(kChildModule, 0);
  ASSERT_EQ("sleeper", cached->getRemoteBrokerName());

  ko::log::Capture capture;
  const auto stopped = std::chrono::steady_clock::now();
  child.sendSignal(SIGSTOP);
  // Six misses after more than ten silent seconds: about 17 s.
  ASSERT_TRUE(within(40000, [&] { return !isChild(parent, "sleeper"); }));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10))
      << "dropped before it was silent for long";
  EXPECT_EQ(
      5u,
      VQ::test::messagesStartingWith(capture, "Client \"sleeper\" is not responding...").size());
  EXPECT_EQ(1u, VQ::test::messagesStartingWith(capture, "Client \"sleeper\" was lost").size());
  EXPECT_TRUE(within(2000, [&] {
    return memory->received.count("ClientDisconnected", "sleeper") == 2;
  })) << "one event from the check, one from the unregistration";
  EXPECT_EQ(1, memory->received.count("unregisterModuleReference", kChildModule));
  EXPECT_ANY_THROW(parent->getProxy(kChildModule, 0)) << "the child's proxy left the cache";

  // Woken up, the child beats into a parent that no longer knows it: its
  // beats fail and it ends; the parent goes on as before.
  child.sendSignal(SIGCONT);
  EXPECT_EQ(0, child.waitForExit(30000));
  EXPECT_TRUE(childNames(parent).empty());
  BrokerProcess next(childArguments("nextChild", parent->getPort(), VQBroker::kKeepAlive));
  EXPECT_TRUE(within(10000, [&] { return isChild(parent, "nextChild"); }));
}

TEST_F(BrokerTreeTest, ABrokerLeavesItsParentAndReconnectsToAnother) {
  BrokerProcess first({"--name", "firstParent", "--seconds", "90"});
  ASSERT_NE(0, first.port());
  const VQBrokerPtr broker = launch("wanderer", first.port());
  ASSERT_TRUE(broker);
  VQ::test::makeModule<VQ::test::Calculator>(broker, "calc");
  const boost::shared_ptr<VQNetwork> network = broker->getImpl().getNetwork();
  ASSERT_TRUE(within(5000, [&] { return broker->getImpl().getParentBrokerProxy() != nullptr; }));

  network->disconnectBroker();
  EXPECT_FALSE(broker->isStopped());
  EXPECT_FALSE(broker->getImpl().getParentBrokerProxy());
  const auto manager = VQBrokerManager::getInstance();
  bool listed = false;
  for (int i = 0; i < manager->getBrokerCount(); ++i) listed |= manager->getBrokerAt(i) == broker;
  EXPECT_FALSE(listed) << "out of the manager";
  EXPECT_EQ(3, (broker->getProxy("calc", 0)->call<int, int, int>("add", 1, 2)))
      << "its modules keep running";

  // The first parent restarts elsewhere; the broker goes to it on a port
  // searched from 9559, and its module is found from the new parent's side.
  first.sendSignal(SIGKILL);
  BrokerProcess second({"--name", "secondParent", "--modules", "--seconds", "90"});
  ASSERT_NE(0, second.port());
  EXPECT_TRUE(network->reconnectBroker(kLocal, second.port(), true));
  EXPECT_GE(broker->getPort(), 9559);
  listed = false;
  for (int i = 0; i < manager->getBrokerCount(); ++i) listed |= manager->getBrokerAt(i) == broker;
  EXPECT_TRUE(listed);
  const VQProxyPtr above = boost::make_shared<VQProxy>(broker, kChildModule);
  EXPECT_EQ(11, (above->call<int, int, int>("add", 5, 6)));

  // That parent dies and is started again (on a new port: its old one
  // lingers in the kernel for a while); the broker, which lost it with
  // keep-alive and stopped beating, registers again.
  ko::log::Capture capture;
  second.sendSignal(SIGKILL);
  ASSERT_TRUE(within(30000, [&] { return capture.contains("wanderer server lost"); }));
  BrokerProcess restarted({"--name", "secondParent", "--modules", "--seconds", "90"});
  ASSERT_NE(0, restarted.port());
  EXPECT_TRUE(network->reconnectBroker(kLocal, restarted.port(), true));
  EXPECT_EQ(1u, VQ::test::messagesStartingWith(capture, "wanderer is listening on").size());
  const VQProxyPtr again = boost::make_shared<VQProxy>(broker, kChildModule);
  EXPECT_EQ(13, (again->call<int, int, int>("add", 6, 7)));
}

TEST_F(BrokerTreeTest, AFailingPostedCallIsReportedToTheParentsLogger) {
  BrokerProcess parent({"--name", "loggingParent", "--logger", "--seconds", "90"});
  ASSERT_NE(0, parent.port());
  const VQBrokerPtr broker = launch("failingChild", parent.port());
  ASSERT_TRUE(broker);
  VQ::test::makeModule<VQ::test::Calculator>(broker, "calc");
  VQValue taskId;
  VQValue none;
  none.arraySetSize(0);
  broker->getImpl().postMethod("calc", "fail", none, taskId);
  EXPECT_TRUE(parent.waitForOutput("received error calc: ", 15000));
  EXPECT_FALSE(broker->getImpl().getLoggerProxy()->getGenericProxy()->isLocal());
}

TEST_F(BrokerTreeTest, ARegistrationMustClaimTheAddressItCameFrom) {
  const VQBrokerPtr parent = launch("guardedParent");
  const VQBrokerPtr caller = launch("guardedCaller");
  const boost::shared_ptr<VQNetwork> network = caller->getImpl().getNetwork();
  const auto target = boost::make_shared<VQModuleInfo>();
  target->name = "guardedParent";
  const boost::shared_ptr<VQValue> connection =
      network->createConnection(target, endPointUrl(kLocal, parent->getPort()), 10);

  struct Case {
    const char* ip;
    bool registered;
  } cases[] = {{"10.1.2.3", false}, {"127.0.0.2", false}, {kLocal, true}};
  for (const Case& c : cases) {
    const auto claimed = boost::make_shared<VQModuleInfo>(*caller->getImpl().getModuleInfo());
    claimed->name = std::string("claims_") + c.ip;
    claimed->ip = c.ip;
    if (c.registered) {
      network->registerBroker(connection, claimed);
    } else {
      EXPECT_ANY_THROW(network->registerBroker(connection, claimed)) << c.ip;
    }
    EXPECT_EQ(c.registered, isChild(parent, claimed->name)) << c.ip;
  }
}

TEST_F(BrokerTreeTest, OnlyAChildsOwnAddressTakesItOff) {
  const VQBrokerPtr parent = launch("strictParent");
  const VQBrokerPtr caller = launch("strictCaller");
  registerInProcess(parent, "child_");
  const boost::shared_ptr<VQNetwork> network = caller->getImpl().getNetwork();
  const boost::shared_ptr<VQValue> connection = connect(caller, parent, "strictParent");
  for (const char* ip : kOtherAndOwnAddress) {
    const auto record = boost::make_shared<VQModuleInfo>();
    record->name = std::string("child_") + ip;
    network->unregisterBroker(connection, record);
  }
  EXPECT_TRUE(isChild(parent, "child_127.0.0.2")) << "asked from 127.0.0.1, not its address";
  EXPECT_FALSE(isChild(parent, "child_127.0.0.1"));
}

TEST_F(BrokerTreeTest, OnlyAChildsOwnAddressBeatsUnderItsName) {
  const VQBrokerPtr parent = launch("beatParent");
  const VQBrokerPtr caller = launch("beatCaller");
  registerInProcess(parent, "beater_");
  const boost::shared_ptr<VQNetwork> network = caller->getImpl().getNetwork();
  const boost::shared_ptr<VQValue> connection = connect(caller, parent, kNetworkModuleName);
  const auto beat = [&](const std::string& name, bool posted) {
    VQValue params;
    params.arraySetSize(1);
    params[0] = VQValue(name);
    if (posted) return network->pCallMethod(connection, "heartBeat", params) >= 0;
    network->callMethod(connection, "heartBeat", params);
    return true;
  };
  const auto beaten = [&](const std::string& name) {
    return parent->getImpl().getConnectionInformation(name)->hasBeaten.load();
  };
  for (const bool posted : {false, true}) {
    EXPECT_ANY_THROW(beat("beater_127.0.0.2", posted)) << "posted " << posted;
    EXPECT_FALSE(beaten("beater_127.0.0.2")) << "beaten from 127.0.0.1, not its address";
  }
  EXPECT_NO_THROW(beat("beater_127.0.0.1", false));
  EXPECT_TRUE(beaten("beater_127.0.0.1"));
  EXPECT_ANY_THROW(beat("nobody", false)) << "an unknown name keeps the broker's error";
}

// The broker tree across processes on 127.0.0.1: a child registers and its
// modules are found and called from the parent and the other way round; a
// parent that dies ends a child without keep-alive and leaves one with
// keep-alive serving; a child that stops beating is dropped with its event
// and its proxies; a broker leaves its parent and reconnects to another; a
// failing posted call reaches the logger module of the parent's process.
// Timings are only bounded, never asserted.

#include "brokertestmodules.hxx"

#include <brokerprocess.hxx>
#include <httptestclient.hxx>
#include <testserver.hxx>
#include <vqtestcontrolmodules.hxx>
#include <vqproxies/vqloggerproxy.hxx>

#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace VQ;
using VQ::test::BrokerProcess;
using VQ::test::hostModule;
using VQ::test::HttpTestClient;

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

// "?eval" of the child module's add(2, 3) through `broker`, as a page asks it.
std::string evalAdd(const VQBrokerPtr& broker) {
  return broker->getImpl().evalUrlCall("/?eval=VQTestModule.add(2,3)");
}

// A peer that takes connections (the kernel does, from its backlog) and never
// answers a byte.
class SilentPeer {
 public:
  SilentPeer() : socketFd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(socketFd, 16) == 0 &&
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      listeningPort = ntohs(address.sin_port);
    }
  }
  ~SilentPeer() { ::close(socketFd); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int port() const { return listeningPort; }

 private:
  int socketFd;
  int listeningPort = 0;
};

// Whether a socket without address reuse can be bound to `port`: a port that
// a killed broker listened on stays taken for a while after its end.
bool portIsFree(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return bound;
}

// A free port below those that brokers search and the system hands to
// outgoing connections: nobody else takes it while a test waits for it to be
// free again after the broker on it died.
int quietPort() {
  int port = 20000 + static_cast<int>(::getpid() % 8000);
  while (!portIsFree(port)) ++port;
  return port;
}

// The children that the broker at `port` lists, as its service answers.
std::string brokerListAt(int port) {
  try {
    HttpTestClient client(port);
    client.send(VQ::test::soapRequest(port, "<vqbroker:getBrokerList/>"));
    return client.readAnswer();
  } catch (const std::exception& error) {
    return error.what();
  }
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
  child.hold();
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
  EXPECT_EQ(0, child.waitForExit(30000)) << child.errorOutput();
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
    // Only the caller's own name: its address answers to no other.
    if (!c.registered) claimed->name = std::string("claims_") + c.ip;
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
  // The one-way route answers only a refusal.
  HttpTestClient client(parent->getPort());
  client.send(VQ::test::soapRequest(
      parent->getPort(),
      "<vqbroker:pCallZebko><m>VQNetwork</m><f>heartBeat</f><p><item xsi:type=\"Array\">"
      "<item xsi:type=\"xsd:string\">beater_127.0.0.2</item></item></p></vqbroker:pCallZebko>"));
  const std::string refusal = client.readAnswer();
  EXPECT_NE(std::string::npos, refusal.find("beater_127.0.0.2 did not register from 127.0.0.1"))
      << refusal;
  EXPECT_FALSE(within(300, [&] { return beaten("beater_127.0.0.2"); }))
      << "beaten one way from 127.0.0.1";
  EXPECT_NO_THROW(beat("beater_127.0.0.1", false));
  EXPECT_TRUE(beaten("beater_127.0.0.1"));
  EXPECT_ANY_THROW(beat("nobody", false)) << "an unknown name keeps the broker's error";
}

TEST_F(BrokerTreeTest, AKilledChildIsDroppedAtOnceAndItsCallsGoToTheNextHost) {
  const VQBrokerPtr parent = launch("refusedParent");
  BrokerProcess first(childArguments("refusedA", parent->getPort(), VQBroker::kKeepAlive));
  BrokerProcess second(childArguments("refusedB", parent->getPort(), VQBroker::kKeepAlive));
  ASSERT_TRUE(
      within(10000, [&] { return isChild(parent, "refusedA") && isChild(parent, "refusedB"); }));
  ASSERT_EQ("5", evalAdd(parent));
  ASSERT_EQ("refusedA", parent->getProxy(kChildModule, 0)->getRemoteBrokerName());

  // Nothing listens where the first child was: the call goes to the other
  // host of the module, and the first child is gone from the lists.
  first.sendSignal(SIGKILL);
  first.waitForExit(5000);
  EXPECT_EQ("5", evalAdd(parent));
  EXPECT_FALSE(isChild(parent, "refusedA"));
  EXPECT_EQ("refusedB", parent->getProxy(kChildModule, 0)->getRemoteBrokerName());

  // A child that refuses the global module list is not responding, whatever
  // the runtime's code for it.
  ko::log::Capture capture;
  second.sendSignal(SIGKILL);
  second.waitForExit(5000);
  const auto modules = boost::make_shared<std::vector<VQModuleInfo>>();
  EXPECT_EQ(0, parent->getGlobalModuleList(modules));
  EXPECT_FALSE(holdsModule(*modules, kChildModule));
  EXPECT_TRUE(childNames(parent).empty());
  EXPECT_EQ(1u,
            VQ::test::messagesStartingWith(capture, "refusedB not responding, remove it").size());
}

TEST_F(BrokerTreeTest, StoppedChildrenHoldNoCallLongAndAreDroppedTogether) {
  // No memory module anywhere: telling of a lost child searches the tree.
  const VQBrokerPtr parent = launch("patientParent");
  BrokerProcess stoppedA(childArguments("stoppedA", parent->getPort(), VQBroker::kKeepAlive));
  BrokerProcess stoppedB(childArguments("stoppedB", parent->getPort(), VQBroker::kKeepAlive));
  BrokerProcess awake(childArguments("stoppedC", parent->getPort(), VQBroker::kKeepAlive));
  const auto beating = [&](const char* name) {
    return isChild(parent, name) &&
           parent->getImpl().getConnectionInformation(name)->hasBeaten.load();
  };
  ASSERT_TRUE(within(
      10000, [&] { return beating("stoppedA") && beating("stoppedB") && beating("stoppedC"); }));
  ASSERT_EQ("5", evalAdd(parent));
  ASSERT_EQ("stoppedA", parent->getProxy(kChildModule, 0)->getRemoteBrokerName());

  stoppedA.hold();
  stoppedB.hold();
  // A call to the hung child answers an error within the client time-out.
  std::future<std::string> hung = std::async(std::launch::async, [&] { return evalAdd(parent); });
  ASSERT_EQ(std::future_status::ready, hung.wait_for(std::chrono::seconds(15)))
      << "a call to a stopped child is still waiting";
  EXPECT_NE("5", hung.get());

  // Both are dropped about 16 s after their last beat; neither drop waits
  // on the other stopped child.
  EXPECT_TRUE(within(26000, [&] {
    return !isChild(parent, "stoppedA") && !isChild(parent, "stoppedB");
  })) << "still listed";
  EXPECT_EQ("5", evalAdd(parent)) << "the call goes to the child that still answers";
  stoppedA.sendSignal(SIGCONT);
  stoppedB.sendSignal(SIGCONT);
}

TEST_F(BrokerTreeTest, ACallInFlightToAChildEndsWhenTheChildIsDropped) {
  const VQBrokerPtr parent = launch("impatientParent");
  SilentPeer peer;
  ASSERT_NE(0, peer.port());
  const auto child = boost::make_shared<VQModuleInfo>();
  child->name = "silentChild";
  child->ip = kLocal;
  child->port = peer.port();
  parent->getImpl().registerBroker(boost::make_shared<VQBrokerInfoRPC>(parent, child));

  const auto module = boost::make_shared<VQModuleInfo>(*child);
  module->name = kChildModule;
  const boost::shared_ptr<VQValue> connection = parent->getImpl().getNetwork()->createConnection(
      module, endPointUrl(kLocal, peer.port()), 10);
  std::future<void> call = std::async(std::launch::async, [&] {
    VQValue args;
    args.arraySetSize(2);
    args[0] = VQValue(2);
    args[1] = VQValue(3);
    parent->getImpl().getNetwork()->callMethod(connection, "add", args);
  });
  ASSERT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(500)));
  parent->getImpl().unregisterBroker(*child);
  ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(3)))
      << "the call waits for its time-out";
  EXPECT_THROW(call.get(), VQError);
}

TEST_F(BrokerTreeTest, ANameIsHandedOnlyToTheBrokerThatAnswersToIt) {
  const VQBrokerPtr parent = launch("claimedParent");
  BrokerProcess child(childArguments("claimedChild", parent->getPort(), VQBroker::kKeepAlive));
  ASSERT_TRUE(within(10000, [&] {
    return isChild(parent, "claimedChild") &&
           parent->getImpl().getConnectionInformation("claimedChild")->hasBeaten.load();
  }));
  // Another process of this host, with a port of its own.
  const VQBrokerPtr claimer = launch("claimer");
  const boost::shared_ptr<VQNetwork> network = claimer->getImpl().getNetwork();
  const boost::shared_ptr<VQValue> connection = connect(claimer, parent, "claimedParent");
  const struct {
    const char* name;
    bool registered;
  } cases[] = {
      {"claimedChild", false},  // held by a child that still beats
      {"phantom", false},       // the claimed address answers to "claimer"
      {"claimer", true},
  };
  for (const auto& c : cases) {
    const auto claimed = boost::make_shared<VQModuleInfo>(*claimer->getImpl().getModuleInfo());
    claimed->name = c.name;
    if (c.registered) {
      EXPECT_NO_THROW(network->registerBroker(connection, claimed)) << c.name;
    } else {
      EXPECT_ANY_THROW(network->registerBroker(connection, claimed)) << c.name;
    }
  }
  ASSERT_TRUE(isChild(parent, "claimedChild"));
  EXPECT_EQ(child.port(), parent->getImpl().getChildBroker("claimedChild")->port);
  EXPECT_FALSE(isChild(parent, "phantom"));
  EXPECT_TRUE(isChild(parent, "claimer"));
  EXPECT_EQ(-1, child.waitForExit(1500)) << "the real child keeps beating";
}

TEST_F(BrokerTreeTest, AKeepAliveChildRegistersAgainWithARestartedParent) {
  const int port = quietPort();
  BrokerProcess parent(
      {"--name", "returningParent", "--port", std::to_string(port), "--seconds", "100"});
  ASSERT_EQ(port, parent.port()) << parent.errorOutput();
  BrokerProcess child(childArguments("returningChild", port, VQBroker::kKeepAlive));
  ASSERT_NE(0, child.port());
  ASSERT_TRUE(child.waitForError("returningChild is listening on", 10000)) << child.errorOutput();
  EXPECT_NE(std::string::npos, VQ::test::fetch(child.port(), "/").find("<parentBroker"));

  parent.sendSignal(SIGKILL);
  parent.waitForExit(5000);
  ASSERT_TRUE(child.waitForError("returningChild server lost", 30000)) << child.errorOutput();
  EXPECT_EQ(std::string::npos, VQ::test::fetch(child.port(), "/").find("<parentBroker"))
      << "the page names a parent it has lost";

  // Started again where it was, once the kernel lets the port go.
  ASSERT_TRUE(within(90000, [&] { return portIsFree(port); }));
  BrokerProcess restarted(
      {"--name", "returningParent", "--port", std::to_string(port), "--seconds", "100"});
  ASSERT_EQ(port, restarted.port()) << restarted.errorOutput();
  EXPECT_TRUE(within(10000, [&] {
    return brokerListAt(port).find("<name>returningChild</name>") != std::string::npos;
  })) << brokerListAt(port);
  EXPECT_TRUE(within(5000, [&] {
    return VQ::test::fetch(child.port(), "/").find("<parentBroker") != std::string::npos;
  }));
}

TEST_F(BrokerTreeTest, AHeartBeatStartedWhileItsParentDoesNotAnswerBeatsToItOnceItDoes) {
  BrokerProcess parent({"--name", "heldParent", "--seconds", "100"});
  ASSERT_NE(0, parent.port()) << parent.errorOutput();
  const VQBrokerPtr child =
      VQBroker::createBroker("lateBeater", kLocal, 0, kLocal, parent.port(),
                             VQBroker::kKeepAlive | VQBroker::kNoHeartBeat, "", true);
  ASSERT_TRUE(child);

  // The loop's first search for the parent's network module waits for a
  // parent that does not answer, until the search's time-out.
  parent.hold();
  ko::log::Capture capture;
  child->getProxy(kNetworkModuleName, 0)->pCall("runHeartBeat");
  std::this_thread::sleep_for(std::chrono::seconds(12));
  parent.sendSignal(SIGCONT);

  // Beats that reach the parent keep the link: it is not lost (again).
  ASSERT_TRUE(within(10000, [&] { return child->getImpl().isLinkedToParent(); }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::size_t lost = VQ::test::messagesStartingWith(capture, "lateBeater server lost").size();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(lost, VQ::test::messagesStartingWith(capture, "lateBeater server lost").size());
  EXPECT_TRUE(child->getImpl().isLinkedToParent());
  EXPECT_NE(std::string::npos, brokerListAt(parent.port()).find("<name>lateBeater</name>"));
}

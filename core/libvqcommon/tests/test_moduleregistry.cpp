// Registering, replacing, finding and listing a broker's modules, and its
// proxy cache.

#include "brokertestmodules.hxx"

#include <vqcommon/vqproxy.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace VQ;
using VQ::test::Calculator;
using VQ::test::ExitJournal;
using VQ::test::makeModule;

namespace {

class RegistryTest : public VQ::test::BrokerFixture {
 protected:
  // The broker fills a vector handed to it. The names are copied in the order received, which lets
  // the name-order test check the broker's own ordering.
  std::vector<std::string> listedNames() {
    const auto list = boost::make_shared<std::vector<VQModuleInfo>>();
    broker->getModuleList(list);
    std::vector<std::string> names;
    for (const VQModuleInfo& info : *list) names.push_back(info.name);
    return names;
  }
};

// What a module saw of its broker while it was being destroyed.
struct DestructionProbe {
  // Kept here and not as a local of the destructor, because the destructor of a future from
  // std::async waits for its task. With the lookup blocked by a lock of the destroying thread, a
  // local future would hang the test instead of letting it fail.
  std::future<void> lookup;
  bool brokerAnswered = false;
};

// Stays registered when told to exit; when destroyed, asks its broker for a
// module from another thread, as a module whose destructor uses the broker would.
class Lingering : public VQModule {
 public:
  Lingering(boost::shared_ptr<VQBroker> broker, const std::string& name, DestructionProbe* probe)
      : VQModule(std::move(broker), name), destructionProbe(probe) {}
  ~Lingering() override {
    const VQBrokerPtr host = getParentBroker();
    destructionProbe->lookup =
        std::async(std::launch::async, [host] { host->getModuleByName("calc"); });
    destructionProbe->brokerAnswered =
        destructionProbe->lookup.wait_for(std::chrono::milliseconds(500)) ==
        std::future_status::ready;
  }
  void exit() override {}

 private:
  DestructionProbe* destructionProbe;
};

}  // namespace

// The cases show that the underscore counts: "VQFrameManager_" anywhere in the name silences the
// line, while plain "VQFrameManager" is logged.
TEST_F(RegistryTest, StartingLineExceptForFrameManagers) {
  struct Case {
    const char* name;
    bool logged;
  } cases[] = {{"calc", true},
               {"VQFrameManager_1", false},
               {"myVQFrameManager_x", false},
               {"VQFrameManager", true}};
  for (const Case& c : cases) {
    // A new capture for each case, so the count covers only the module made in this pass.
    ko::log::Capture capture;
    makeModule<Calculator>(broker, c.name);
    const std::vector<std::string> lines = VQ::test::messagesStartingWith(capture, "Starting ");
    EXPECT_EQ(c.logged ? 1u : 0u, lines.size()) << c.name;
    if (c.logged && !lines.empty()) {
      EXPECT_EQ(std::string("Starting ") + c.name, lines[0]);
    }
  }
}

TEST_F(RegistryTest, RegistrationOrderKeepsGrowing) {
  const auto a = makeModule<Calculator>(broker, "a");
  const auto b = makeModule<Calculator>(broker, "b");
  // Leaves one module registered. A number taken from the current count would give c a 2, but
  // numbers are not reused and it gets 3.
  a->exit();
  const auto c = makeModule<Calculator>(broker, "c");
  EXPECT_EQ(1, a->getModuleNumber());
  EXPECT_EQ(2, b->getModuleNumber());
  EXPECT_EQ(3, c->getModuleNumber());
}

TEST_F(RegistryTest, SameNameReplacesAfterExit) {
  ExitJournal journal;
  const auto first = makeModule<Calculator>(broker, "calc", &journal);
  const auto second = makeModule<Calculator>(broker, "calc", &journal);
  // One entry means that the replaced module was told to exit and the new one was not.
  EXPECT_EQ(std::vector<std::string>{"calc"}, journal.names);
  EXPECT_TRUE(first->isExiting());
  EXPECT_FALSE(second->isExiting());
  EXPECT_EQ(second, broker->getModuleByName("calc"));
  EXPECT_EQ(2, second->getModuleNumber());
  // The broker is a fixture member and outlasts this local journal, whose address the second
  // module still holds.
  broker->shutdown();  // while the journal lives
}

// Whoever still holds the replaced module may make it exit later (its own
// shutdown, a client's "exit"): the replacement stays.
TEST_F(RegistryTest, LateExitOfAReplacedModuleLeavesItsReplacement) {
  const auto first = makeModule<Calculator>(broker, "Cam");
  const auto second = makeModule<Calculator>(broker, "Cam");
  const VQProxyPtr proxy = broker->getProxy("Cam", 0);
  // The first module was already told to exit when it was replaced, so this is a repeated exit.
  // Unregistering must go by the module itself, not just its name, or it would remove the second
  // "Cam".
  first->exit();
  EXPECT_EQ(second, broker->getModuleByName("Cam")) << "the late exit removed the replacement";
  EXPECT_EQ(proxy, broker->getProxy("Cam", 0)) << "the late exit dropped the replacement's proxy";
  EXPECT_EQ(std::vector<std::string>{"Cam"}, listedNames());
  second->exit();
  EXPECT_FALSE(broker->getModuleByName("Cam")) << "the registered module's own exit must remove it";
}

TEST_F(RegistryTest, ReplacedModuleIsDestroyedOutsideTheModuleMapLock) {
  DestructionProbe probe;
  // No variable keeps this module, so its temporary share ends with the statement. If the
  // replacement below dropped the last share under the lock, the lookup thread would wait, the 500
  // ms would run out and brokerAnswered would stay false.
  boost::make_shared<Lingering>(broker, "calc", &probe)->registerWithBroker();
  makeModule<Calculator>(broker, "calc");  // the broker held the last share of the first
  EXPECT_TRUE(probe.brokerAnswered)
      << "the replaced module was destroyed under the module-map lock";
}

TEST_F(RegistryTest, ExitUnregistersButModuleStillAnswers) {
  const auto calc = makeModule<Calculator>(broker, "calc");
  calc->exit();
  EXPECT_FALSE(broker->getModuleByName("calc"));
  EXPECT_TRUE(listedNames().empty());
  // Arguments travel as an array even when there is just one; 4 goes in and 8 comes back from the
  // unregistered module.
  VQValue args;
  args.arrayPush(VQValue(4));
  VQValue result;
  calc->execute("twice", args, result);
  EXPECT_EQ(VQValue(8), result);
}

TEST_F(RegistryTest, ModuleListIsInNameOrder) {
  // Registered in an order that differs from the sorted one, so a list in registration order would
  // fail.
  for (const char* name : {"zeta", "alpha", "mid"}) makeModule<Calculator>(broker, name);
  EXPECT_EQ((std::vector<std::string>{"alpha", "mid", "zeta"}), listedNames());
}

TEST_F(RegistryTest, LocalSearchDescribesWithTheBrokersIp) {
  const auto calc = makeModule<Calculator>(broker, "calc");
  // getModuleInfo hands out the module's shared record, so this really changes what the module
  // says about itself.
  calc->getModuleInfo()->ip = "192.0.2.7";  // whatever the module itself says
  const auto description = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, broker->getImpl().getLocalModuleInfo("calc", description));
  EXPECT_EQ("calc", description->name);
  EXPECT_EQ(broker->getIP(), description->ip);

  // A failed search returns -1 and also clears the record passed in, so no name from an earlier
  // search survives.
  description->name = "stale";
  EXPECT_EQ(-1, broker->getImpl().getLocalModuleInfo("nobody", description));
  EXPECT_EQ("", description->name);
  EXPECT_EQ(-1, broker->getImpl().getModuleInfoByName("nobody", true, description));
}

TEST_F(RegistryTest, ProxyCacheIsKeyedByNameAlone) {
  makeModule<Calculator>(broker, "calc");
  const VQProxyPtr first = broker->getProxy("calc", 0);
  EXPECT_EQ(first, broker->getProxy("calc", 0));
  EXPECT_EQ(first, broker->getProxy("calc", 6)) << "options are not part of the key";
  // An unknown name raises an error instead of giving a null proxy.
  EXPECT_THROW(broker->getProxy("nobody", 0), VQError);

  broker->getModuleByName("calc")->exit();  // unregistering drops the cached proxy
  makeModule<Calculator>(broker, "calc");
  // The first proxy is still held here, so its address cannot be reused and the inequality below
  // really means a new object.
  const VQProxyPtr fresh = broker->getProxy("calc", 0);
  EXPECT_NE(first, fresh);
  EXPECT_TRUE(fresh->isValid());
}

// A broker with a parent also forgets the proxy of a module that left it: the
// cached proxy would otherwise answer for the next module of that name.
TEST_F(RegistryTest, LeavingModuleDropsItsCachedProxyWithOrWithoutParent) {
  for (const char* parentIp : {"", "10.0.0.1"}) {
    // The parent address is part of the host's name, so the two passes use differently named
    // brokers.
    const VQBrokerPtr host = VQBroker::createBroker(std::string("host") + parentIp, "127.0.0.1", 0,
                                                    parentIp, 9559, VQBroker::kOneWorker);
    makeModule<Calculator>(host, "calc");
    const VQProxyPtr first = host->getProxy("calc", 0);
    host->getModuleByName("calc")->exit();
    makeModule<Calculator>(host, "calc");
    const VQProxyPtr fresh = host->getProxy("calc", 0);
    EXPECT_NE(first, fresh) << "parent '" << parentIp << "'";
    EXPECT_TRUE(fresh->isValid()) << "parent '" << parentIp << "'";
  }
}

TEST_F(RegistryTest, ConcurrentRegistrationsAndLookups) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop variable changes while the threads run. Names go from "m0_0" to
    // "m3_24" without duplicates, so nothing is replaced and 4 * 25 = 100 modules remain.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string name = "m" + std::to_string(t) + "_" + std::to_string(i);
        // The returned share is dropped at once, so the lookup that follows depends on the
        // broker's own share.
        makeModule<Calculator>(broker, name);
        EXPECT_TRUE(broker->getModuleByName(name)) << name;
        broker->getProxy(name, 0);
      }
    });
  }
  // Joining comes before the count, and before the vector goes away: destroying a joinable
  // std::thread terminates the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(100u, listedNames().size());
}

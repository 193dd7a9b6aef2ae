// The memory and logger proxies on modules of the same broker: slots bound
// once from the module's table, calls that run the members, the errors of a
// module that is missing, incomplete or gone.

#include <vqproxies/vqloggerproxy.hxx>
#include <vqproxies/vqmemoryproxy.hxx>
#include <vqtestcontrolmodules.hxx>
#include <vqvaluetesting.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace VQ;
using VQ::test::errorText;
using VQ::test::hostModule;
using VQ::test::VQTestLogger;
using VQ::test::VQTestMemory;

namespace {

// A memory module that lacks one method of the interface.
class IncompleteMemory : public VQModule {
 public:
  explicit IncompleteMemory(boost::shared_ptr<VQBroker> broker)
      : VQModule(std::move(broker), "VQMemory") {
    VQ::test::bindIgnored(this, {"declareEvent", "getData"});
  }
  void ignored() {}
};

// A memory module whose "raiseEvent" takes other types than the proxy passes.
class MistypedMemory : public VQTestMemory {
 public:
  explicit MistypedMemory(boost::shared_ptr<VQBroker> broker) : VQTestMemory(std::move(broker)) {
    declareMethod("raiseEvent", "VQMemory", "Takes an int.");
    bindMember(this, &MistypedMemory::raiseInt);
  }
  void raiseInt(const std::string&, const int&) {}
};

class TypedProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    broker = VQBroker::createBroker("typed_" + name, "127.0.0.1", 0, "", 0,
                                    VQBroker::kKeepAlive | VQBroker::kOneWorker);
  }
  void TearDown() override { broker->shutdown(); }

  VQBrokerPtr broker;
};

}  // namespace

TEST_F(TypedProxyTest, MemoryCallsReachTheLocalMembers) {
  const auto memory = hostModule<VQTestMemory>(broker);
  VQMemoryProxy proxy(broker);
  ASSERT_TRUE(proxy.getGenericProxy()->isLocal());
  EXPECT_EQ("VQMemory", proxy.getGenericProxy()->getModuleInfo()->name);

  proxy.raiseEvent("ClientDisconnected", VQValue(std::string("child")));
  proxy.unregisterModuleReference("gone");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ClientDisconnected", "child"}, {"unregisterModuleReference", "gone"}};
  EXPECT_EQ(expected, memory->received.all());
}

TEST_F(TypedProxyTest, LoggerErrorReachesTheLocalMember) {
  const auto logger = hostModule<VQTestLogger>(broker);
  VQLoggerProxy proxy(broker);
  proxy.error("calc", "it broke");
  EXPECT_EQ(1, logger->received.count("error", "calc: it broke"));
}

TEST_F(TypedProxyTest, MissingModuleIsNotFound) {
  EXPECT_EQ(VQError::format("VQProxy", "constructor", "Module 'VQMemory' not found."),
            errorText([&] { VQMemoryProxy proxy(broker); }));
  EXPECT_EQ(VQError::format("VQProxy", "constructor", "Module 'VQLogger' not found."),
            errorText([&] { VQLoggerProxy proxy(broker); }));
}

TEST_F(TypedProxyTest, AModuleWithoutAMethodOfTheInterfaceIsRefused) {
  hostModule<IncompleteMemory>(broker);
  // "declareEvent" and "getData" are bound, "exit" and "getBrokerName" are
  // standard; "getDataList" is the first row the module cannot answer.
  EXPECT_EQ(VQError::format("VQMemory", "getDataList",
                            "Function getDataList does not exist in module VQMemory"),
            errorText([&] { VQMemoryProxy proxy(broker); }));
}

TEST_F(TypedProxyTest, AMemberOfOtherTypesIsAClearError) {
  hostModule<MistypedMemory>(broker);
  VQMemoryProxy proxy(broker);
  EXPECT_NE(std::string::npos,
            errorText([&] { proxy.raiseEvent("e", VQValue(1)); }).find("does not take the types"));
}

TEST_F(TypedProxyTest, AGoneModuleIsInvalidAndItsSlotIsNotCalled) {
  auto memory = hostModule<VQTestMemory>(broker);
  auto logger = hostModule<VQTestLogger>(broker);
  VQMemoryProxy memoryProxy(broker);
  VQLoggerProxy loggerProxy(broker);
  // The slots hold the members of objects that are destroyed here: calling
  // one now would run a member of a freed module.
  memory->exit();
  logger->exit();
  memory.reset();
  logger.reset();
  const struct {
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {[&] { memoryProxy.raiseEvent("e", VQValue(1)); },
       VQError::format("VQMemory", "raiseEvent", "The underlying module is invalid.")},
      {[&] { memoryProxy.unregisterModuleReference("m"); },
       VQError::format("VQMemory", "unregisterModuleReference",
                       "The underlying module is invalid.")},
      {[&] { loggerProxy.error("m", "t"); },
       VQError::format("VQLogger", "error", "The underlying module is invalid.")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, errorText(c.call));
}

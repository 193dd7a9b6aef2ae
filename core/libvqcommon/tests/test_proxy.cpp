// Proxies on local modules: calls by name, typed calls with their type checks
// and errors, asynchronous calls, and what a proxy does once its module goes.

#include "brokertestmodules.hxx"

#include <vqcommon/vqproxy.hxx>

#include <gtest/gtest.h>

using namespace VQ;
using VQ::test::arrayOf;
using VQ::test::Calculator;
using VQ::test::errorText;
using VQ::test::eventually;
using VQ::test::makeModule;

namespace {

class ProxyTest : public VQ::test::BrokerFixture {
 protected:
  void SetUp() override {
    BrokerFixture::SetUp();
    calc = makeModule<Calculator>(broker, "calc");
    proxy = boost::make_shared<VQProxy>(broker, "calc");
  }

  // The test's own reference to the module, used to read what a call left behind and to let a
  // blocked method go on.
  boost::shared_ptr<Calculator> calc;
  VQProxyPtr proxy;
};

}  // namespace

TEST_F(ProxyTest, LocalProxyOnARegisteredModule) {
  EXPECT_TRUE(proxy->isLocal());
  EXPECT_TRUE(proxy->isValid());
  EXPECT_EQ(calc, proxy->getModuleCore());
  EXPECT_EQ(calc, proxy->getModule());
  EXPECT_EQ(broker, proxy->getBroker());
  EXPECT_EQ("calc", proxy->getModuleInfo()->name);
  EXPECT_EQ("", proxy->getRemoteBrokerName());
}

TEST_F(ProxyTest, UnknownModuleIsNotFound) {
  EXPECT_EQ(VQError::format("VQProxy", "constructor", "Module 'nobody' not found."),
            errorText([&] { VQProxy(broker, "nobody"); }));
}

TEST_F(ProxyTest, GenericCallWrapsItsArgument) {
  // argument is what the caller gives, sent what the module receives. An empty value becomes an
  // empty list, 5 becomes a list with one element, and a list is taken as the argument list
  // itself, so a method that expects one array needs it wrapped once more.
  struct Case {
    VQValue argument;
    VQValue sent;
  } cases[] = {
      {VQValue(), arrayOf({})},
      {VQValue(5), arrayOf({VQValue(5)})},
      {VQValue(std::string("x")), arrayOf({VQValue(std::string("x"))})},
      {arrayOf({VQValue(1), VQValue(2)}), arrayOf({VQValue(1), VQValue(2)})},
  };
  for (const Case& c : cases) {
    proxy->genericCall("ping", c.argument);
    EXPECT_EQ(c.sent, calc->lastArguments()) << "argument " << c.argument.toString(1);
  }
  EXPECT_EQ(VQValue(42), proxy->genericCall("twice", VQValue(21)));
  EXPECT_EQ(VQValue(std::string("hello you")),
            proxy->genericCall("greet", VQValue(std::string("you"))));
}

TEST_F(ProxyTest, GenericCallOfAMissingMethod) {
  EXPECT_EQ(VQError::format("calc", "absent", "Function absent does not exist in module calc"),
            errorText([&] { proxy->genericCall("absent", VQValue(1)); }));
}

TEST_F(ProxyTest, TypedCallsRunTheMemberDirectly) {
  // Typed calls name the result type first and then the parameter types, so call<int, int, int> is
  // an int result with two int parameters.
  EXPECT_EQ(7, (proxy->call<int, int, int>("add", 3, 4)));
  EXPECT_EQ(18, (proxy->call<int, int>("twice", 9)));
  EXPECT_EQ("hello there", (proxy->call<std::string, std::string>("greet", "there")));
  EXPECT_EQ("calc", proxy->call<std::string>("name"));
  EXPECT_TRUE((proxy->call<bool, int>("isPositive", 3)));
  EXPECT_EQ(VQValue(3), (proxy->call<VQValue, VQValue>("echo", VQValue(3))));
  proxy->callVoid<std::string>("remember", "kept");
  EXPECT_EQ("kept", calc->remembered);
  proxy->callVoid("tick");
  EXPECT_EQ(1, calc->ticks.load());
  // Nothing went through execute: no argument list was ever built.
  EXPECT_FALSE(calc->lastArguments().isValid());
}

TEST_F(ProxyTest, SharedPointerArgumentArrivesIntact) {
  const boost::shared_ptr<VQValue> shared = boost::make_shared<VQValue>(99);
  proxy->callVoid<boost::shared_ptr<VQValue>>("holds", shared);
  // Compares the pointers: the module must receive the same object, not an equal copy.
  EXPECT_EQ(shared, calc->held);
}

TEST_F(ProxyTest, TypedCallTypeErrors) {
  // Types must agree exactly, with no conversion: an int is refused where a float was declared.
  // The result type is looked at before the parameters, and parameters are counted from 1. The
  // mislabelled case passes the comparison with the declared types and is refused at the bound
  // member, whose real types differ.
  struct Case {
    const char* what;
    std::function<void()> call;
    // A missing method is reported in two ways: a typed call with a parameter names calc::absent,
    // while callVoid without parameters and pCall name VQProxy::getMethodInfo.
    std::string expected;
  } cases[] = {
      {"wrong result", [&] { proxy->call<std::string, int>("twice", 1); },
       VQError::format("VQProxy", "call",
                       "wrong return type for function 'twice' type is 'string' instead of 'int")},
      {"wrong result and parameter: the result is checked first",
       [&] { proxy->call<std::string, std::string>("twice", "1"); },
       VQError::format("VQProxy", "call",
                       "wrong return type for function 'twice' type is 'string' instead of 'int")},
      {"wrong parameter", [&] { proxy->call<int, std::string>("twice", "1"); },
       VQError::format("VQProxy", "call/pCall",
                       "When trying to call module 'calc' function 'twice' parameter #1 is of type "
                       "string instead of type int")},
      {"int for a declared float", [&] { proxy->call<int, int>("scale", 1); },
       VQError::format("VQProxy", "call/pCall",
                       "When trying to call module 'calc' function 'scale' parameter #1 is of type "
                       "int instead of type float")},
      {"second parameter", [&] { proxy->callVoid<int, bool>("add", 1, true); },
       VQError::format("VQProxy", "call/pCall",
                       "When trying to call module 'calc' function 'add' parameter #2 is of type "
                       "bool instead of type int")},
      {"missing method", [&] { proxy->call<int, int>("absent", 1); },
       VQError::format("calc", "absent", "Function absent does not exist in module calc")},
      {"callVoid without parameters", [&] { proxy->callVoid("absent"); },
       VQError::format("VQProxy", "getMethodInfo",
                       "Function absent does not exist in module calc")},
      {"pCall", [&] { proxy->pCall("absent"); },
       VQError::format("VQProxy", "getMethodInfo",
                       "Function absent does not exist in module calc")},
      {"member takes other types than declared", [&] { proxy->call<int, int>("mislabelled", 3); },
       VQError::format("VQProxy", "call",
                       "the bound member of function 'mislabelled' of module 'calc' does not take "
                       "or return the types of this call")},
      {"member takes parameters", [&] { proxy->callVoid("twice"); },
       VQError::format("VQProxy", "call",
                       "the bound member of function 'twice' of module 'calc' does not take or "
                       "return the types of this call")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, errorText(c.call)) << c.what;
  EXPECT_EQ(0, calc->ticks.load());
}

TEST_F(ProxyTest, ErrorsOfTheMemberPropagate) {
  EXPECT_EQ(VQError::format("calc", "fail", "this method always fails"),
            errorText([&] { proxy->call<int>("fail"); }));
  EXPECT_THROW(proxy->call<int>("failOther"), std::runtime_error);
}

TEST_F(ProxyTest, AsynchronousCallIsRunningUntilItReturns) {
  const boost::shared_ptr<VQTaskMonitor> monitor = broker->getTaskMonitor();
  const int id = proxy->pCall("block");
  // An id from a local asynchronous call is even and at least 2, so 0 is not one of them.
  EXPECT_EQ(0, id % 2);
  EXPECT_GE(id, 2);
  EXPECT_TRUE(monitor->isRunning(id)) << "the id must count as running before the method starts";
  EXPECT_TRUE(eventually([&] { return calc->started.load(); }));
  // wait gives true when the task is still running as the time runs out, and false once it has
  // ended. released is not yet set, so block cannot have finished within these 40 ms.
  EXPECT_TRUE(monitor->wait(id, 40)) << "the wait should have timed out";
  calc->released = true;
  EXPECT_FALSE(monitor->wait(id, 2000));
  EXPECT_FALSE(monitor->isRunning(id));
}

TEST_F(ProxyTest, AsynchronousCallCanBeAskedToStop) {
  const boost::shared_ptr<VQTaskMonitor> monitor = broker->getTaskMonitor();
  const int id = proxy->pCall("block");
  ASSERT_TRUE(eventually([&] { return calc->started.load(); }));
  // stop asks and does not force: the method has to notice the request itself, which sawStop
  // records. released stays unset here, so the request is what ends the method.
  monitor->stop(id);
  EXPECT_FALSE(monitor->wait(id, 2000));
  EXPECT_TRUE(calc->sawStop.load());
}

TEST_F(ProxyTest, FailingAsynchronousCallLeavesNoId) {
  const int id = proxy->pCall("fail");
  EXPECT_FALSE(broker->getTaskMonitor()->wait(id, 2000));
  EXPECT_FALSE(broker->getTaskMonitor()->isRunning(id));
  // A method that needs arguments cannot be started without them.
  EXPECT_THROW(proxy->pCall("twice"), VQError);
  // Ids are even, so id + 2 is the one the refused call would have used next.
  EXPECT_FALSE(broker->getTaskMonitor()->isRunning(id + 2));
}

TEST_F(ProxyTest, EachProxyReachesItsOwnModule) {
  // Both modules are of one class, so a proxy bound to the wrong instance would show in the name
  // and in the tick counters.
  const auto other = makeModule<Calculator>(broker, "other");
  const VQProxyPtr first = broker->getProxy("calc", 0);
  const VQProxyPtr second = broker->getProxy("other", 0);
  EXPECT_EQ("calc", first->call<std::string>("name"));
  EXPECT_EQ("other", second->call<std::string>("name"));
  EXPECT_EQ(VQValue(std::string("other")), second->genericCall("name", VQValue()));
  second->callVoid("tick");
  EXPECT_EQ(0, calc->ticks.load());
  EXPECT_EQ(1, other->ticks.load());
}

TEST_F(ProxyTest, AsynchronousCallRefusedAfterShutdown) {
  broker->shutdown();
  const std::string refused = errorText([&] { proxy->pCall("tick"); });
  EXPECT_NE(std::string::npos, refused.find("the thread pool is shut down")) << refused;
  // An id counts as running before its method starts, so a refusal by the pool has to take it
  // back. A fresh broker's first id is 2.
  EXPECT_FALSE(broker->getTaskMonitor()->isRunning(2)) << "a refused call stayed running";
}

TEST_F(ProxyTest, ProxyOfARemovedModule) {
  calc->exit();
  // The fixture's reference would keep the object alive. Once it is gone the proxy finds the
  // module deleted, so a proxy does not own its module.
  calc.reset();
  EXPECT_FALSE(proxy->isValid());
  EXPECT_EQ(VQError::format("VQProxy", "getModuleCore",
                            "module is deleted, cannot call function of calc"),
            errorText([&] { proxy->call<int, int>("twice", 1); }));
  EXPECT_EQ(
      VQError::format("VQProxy", "getModule",
                      "module is deleted or is not an VQModule, cannot call function of calc"),
      errorText([&] { proxy->getModule(); }));
}

TEST_F(ProxyTest, ThroughTheNetworkOptionNeedsANetwork) {
  // The option makes the proxy treat a local module as remote. This broker has no network module,
  // so typed and generic calls both fail instead of falling back to the direct call.
  const VQProxy remote(broker, "calc", VQProxy::kThroughNetwork);
  EXPECT_FALSE(remote.isLocal());
  VQProxy& callable = const_cast<VQProxy&>(remote);
  const std::string expected = VQError::format("VQProxy", "CALL_METHODS", "No network");
  EXPECT_EQ(expected, errorText([&] { callable.call<int, int>("twice", 1); }));
  EXPECT_EQ(expected, errorText([&] { callable.genericCall("twice", VQValue(1)); }));
  EXPECT_EQ(0, calc->ticks.load());
}

TEST_F(ProxyTest, ConcurrentTypedCalls) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads run. The threads
    // share one proxy, and 4 times 200 calls with different arguments would show a result
    // delivered to the wrong caller: thread 3 with i at 199 must get 202.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (proxy->call<int, int, int>("add", t, i) != t + i) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

#pragma once
// Small modules for the broker and proxy tests: they bind members of the
// signatures the middleware calls, record what reached them and can be told to
// block or to fail.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include "vqtestvalues.hxx"
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <ko/log.hxx>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VQ {
namespace test {

// Records the order in which modules were stopped, across modules.
struct ExitJournal {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    names.push_back(name);
  }
};

class Calculator : public VQModule {
 public:
  Calculator(boost::shared_ptr<VQBroker> broker, const std::string& name,
             ExitJournal* journal = nullptr)
      : VQModule(broker, name), exitJournal(journal) {
    declareMethod("add", "VQModule", "Adds two ints.");
    declareParameter("a", "first");
    declareParameter("b", "second");
    declareReturn("sum", "a + b");
    bindMember(this, &Calculator::add);

    declareMethod("twice", "VQModule", "Doubles an int.");
    bindMember(this, &Calculator::twice);

    declareMethod("greet", "VQModule", "Greets someone.");
    bindMember(this, &Calculator::greet);

    declareMethod("name", "VQModule", "The module's own name.");
    bindMember(this, &Calculator::name);

    declareMethod("isPositive", "VQModule", "Whether an int is above zero.");
    bindMember(this, &Calculator::isPositive);

    declareMethod("remember", "VQModule", "Keeps a text.");
    bindMember(this, &Calculator::remember);

    // Declared as taking a float, which no member type yields.
    declareMethod("scale", "VQModule", "Takes a float.");
    completeMethodSignature(currentMethodInfo(), &Calculator::scale);
    currentMethodInfo().parameters[0].typeName = typeCodeToName(kTypeCodeFloat);
    bindMethod(makeFunctor(this, &Calculator::scale));

    // Declared as taking an int, though the member takes a text.
    declareMethod("mislabelled", "VQModule", "Takes a text, says int.");
    completeMethodSignature(currentMethodInfo(), &Calculator::mislabelled);
    currentMethodInfo().parameters[0].typeName = typeCodeToName(kTypeCodeInt);
    bindMethod(makeFunctor(this, &Calculator::mislabelled));

    declareMethod("holds", "VQModule", "Keeps a shared value.");
    bindMember(this, &Calculator::holds);

    declareMethod("echo", "VQModule", "Answers its argument.");
    bindMember(this, &Calculator::echo);

    declareMethod("fail", "VQModule", "Always raises.");
    bindMember(this, &Calculator::fail);

    declareMethod("failOther", "VQModule", "Raises something that is not a VQError.");
    bindMember(this, &Calculator::failOther);

    declareMethod("block", "VQModule", "Runs until released or asked to stop.");
    bindMember(this, &Calculator::block);

    declareMethod("tick", "VQModule", "Counts one call.");
    bindMember(this, &Calculator::tick);
  }

  int add(const int& a, const int& b) { return a + b; }
  int twice(const int& a) { return 2 * a; }
  std::string greet(const std::string& who) { return "hello " + who; }
  std::string name() { return getName(); }
  bool isPositive(const int& a) { return a > 0; }
  void remember(const std::string& text) { remembered = text; }
  int scale(const int& f) { return f * 2; }
  int mislabelled(const std::string& text) { return static_cast<int>(text.size()); }
  void holds(const boost::shared_ptr<VQValue>& value) { held = value; }
  VQValue echo(const VQValue& value) { return value; }
  int fail() { VQ_THROW(getName(), "fail", "this method always fails"); }
  int failOther() { throw std::runtime_error("not a middleware error"); }
  void tick() { ++ticks; }

  // Ends when released, or when its task is asked to stop (it polls).
  void block() {
    const boost::shared_ptr<VQTaskMonitor> monitor = getParentBroker()->getTaskMonitor();
    const int id = getCurrentTaskId();
    started = true;
    while (!released) {
      if (id != -1 && monitor->isStopRequested(id)) {
        sawStop = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void exit() override {
    if (exitJournal) exitJournal->add(getName());
    if (failOnExit) VQ_THROW(getName(), "exit", "refuses to stop");
    VQModule::exit();
  }

  // Records the argument list of every call by name.
  VQMethodInfoPtr execute(const std::string& method, const VQValue& args,
                          VQValue& result) override {
    {
      std::lock_guard<std::mutex> guard(argsMutex);
      lastArgs = args;
    }
    return VQModule::execute(method, args, result);
  }

  VQValue lastArguments() {
    std::lock_guard<std::mutex> guard(argsMutex);
    return lastArgs;
  }

  ExitJournal* exitJournal;
  bool failOnExit = false;
  std::string remembered;
  boost::shared_ptr<VQValue> held;
  std::atomic<bool> released{false};
  std::atomic<bool> started{false};
  std::atomic<bool> sawStop{false};
  std::atomic<int> ticks{0};

 private:
  std::mutex argsMutex;
  VQValue lastArgs;
};

// Makes and registers a module the way every module is made on a broker.
template <class M, class... A>
boost::shared_ptr<M> makeModule(const boost::shared_ptr<VQBroker>& broker, const std::string& name,
                                A... extra) {
  const boost::shared_ptr<M> module = boost::make_shared<M>(broker, name, extra...);
  module->registerWithBroker();
  module->init();
  return module;
}

// A broker with one worker and keep-alive; every broker made is shut down at
// the end of the test.
inline boost::shared_ptr<VQBroker> makeBroker(const std::string& name, int port = 0,
                                              int flags = VQBroker::kKeepAlive |
                                                          VQBroker::kOneWorker) {
  return VQBroker::createBroker(name, "", port, "", 0, flags);
}

// Every broker a test made is stopped at its end.
class StopsBrokers : public ::testing::Test {
 protected:
  void TearDown() override { VQBrokerManager::getInstance()->killAllBroker(); }
};

inline std::string uniqueBrokerName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("broker_") + info->test_suite_name() + "_" + info->name();
}

// A case with a broker of its own, made before the case under the case's
// name (one worker and keep-alive unless the fixture asks for other flags);
// it is stopped at the end with every other broker the case made.
class BrokerFixture : public StopsBrokers {
 protected:
  explicit BrokerFixture(int flags = VQBroker::kKeepAlive | VQBroker::kOneWorker,
                         std::string ip = "")
      : brokerFlags(flags), brokerIp(std::move(ip)) {}
  void SetUp() override {
    broker = VQBroker::createBroker(uniqueBrokerName(), brokerIp, 0, "", 0, brokerFlags);
  }

  VQBrokerPtr broker;

 private:
  int brokerFlags;
  std::string brokerIp;
};

// The same broker with a network module registered on it (its network is
// not launched).
class NetworkFixture : public BrokerFixture {
 protected:
  using BrokerFixture::BrokerFixture;
  void SetUp() override {
    BrokerFixture::SetUp();
    network = boost::make_shared<VQNetwork>(broker);
    network->registerWithBroker();
  }

  VQNetworkPtr network;
};

// Polls `condition` for at most two seconds.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// The messages of the captured records whose message starts with `prefix`.
inline std::vector<std::string> messagesStartingWith(const ko::log::Capture& capture,
                                                     const std::string& prefix) {
  std::vector<std::string> found;
  for (const ko::log::Record& record : capture.records()) {
    if (record.message.compare(0, prefix.size(), prefix) == 0) found.push_back(record.message);
  }
  return found;
}

}  // namespace test
}  // namespace VQ

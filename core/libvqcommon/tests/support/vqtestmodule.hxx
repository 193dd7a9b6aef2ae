/*
 * Offers remote callers a few methods whose results are easy to check, including a failure on
 * demand, a delay and two pieces of state that outlive a call. The constructor declares each
 * method, then its parameters if it names them, and binds the member before it declares the next.
 * State is shared in pairs: tick raises the counter that ticks reads, and keep stores the value
 * that kept answers, so a later call can show that an earlier one ran.
 */
#pragma once
// The module the test broker program hosts for the tests in other processes.

#include <vqcommon/vqmodule.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace VQ {
namespace test {

class VQTestModule : public VQModule {
 public:
  static constexpr const char* kName = "VQTestModule";
  static constexpr const char* kFailure = "this method always fails";

  explicit VQTestModule(boost::shared_ptr<VQBroker> broker) : VQModule(broker, kName) {
    declareMethod("add", "VQModule", "Adds two ints.");
    declareParameter("a", "first");
    declareParameter("b", "second");
    bindMember(this, &VQTestModule::add);
    declareMethod("echo", "VQModule", "Answers its argument.");
    bindMember(this, &VQTestModule::echo);
    declareMethod("binarySize", "VQModule", "The byte count of a Binary.");
    bindMember(this, &VQTestModule::binarySize);
    declareMethod("fail", "VQModule", "Always raises.");
    bindMember(this, &VQTestModule::fail);
    declareMethod("sleepMs", "VQModule", "Sleeps.");
    bindMember(this, &VQTestModule::sleepMs);
    declareMethod("tick", "VQModule", "Counts one call.");
    bindMember(this, &VQTestModule::tick);
    declareMethod("ticks", "VQModule", "The calls counted so far.");
    bindMember(this, &VQTestModule::ticks);
    declareMethod("keep", "VQModule", "Keeps a copy of its argument.");
    bindMember(this, &VQTestModule::keep);
    declareMethod("kept", "VQModule", "The copy kept last.");
    bindMember(this, &VQTestModule::kept);
  }

  int add(const int& a, const int& b) { return a + b; }
  VQValue echo(const VQValue& value) { return value; }
  int binarySize(const VQValue& value) {
    // Every other type answers -1, so 0 stays free to mean an empty Binary.
    return value.getType() == VQValue::TypeBinary ? value.getSize() : -1;
  }
  int fail() { VQ_THROW(getName(), "fail", kFailure); }
  void sleepMs(const int& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // The argument is ignored: two calls with the same number count twice.
  void tick(const int& /*sequence*/) { ++counted; }
  int ticks() { return counted; }
  void keep(const VQValue& value) {
    std::lock_guard<std::mutex> guard(keptLock);
    keptValue = value;
  }
  VQValue kept() {
    std::lock_guard<std::mutex> guard(keptLock);
    // The result is copied before the guard lets go, so a keep on another thread cannot replace
    // the value during the copy.
    return keptValue;
  }

 private:
  std::atomic<int> counted{0};
  std::mutex keptLock;
  VQValue keptValue;
};

}  // namespace test
}  // namespace VQ

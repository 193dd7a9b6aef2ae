#pragma once
// Stand-ins for the control software's memory and logger modules, as tests
// and the test broker program host them: every method of their interface is
// bound, and what reaches "raiseEvent", "unregisterModuleReference" and
// "error" is recorded (and, when asked, printed as one line on standard
// output, so that a test in another process can read it).

#include <vqcommon/vqmodule.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace VQ {
namespace test {

// What one of the modules received, in order of arrival.
class VQReceived {
 public:
  void add(const std::string& what, const std::string& argument) {
    std::lock_guard<std::mutex> guard(mutex);
    entries.emplace_back(what, argument);
    if (echo) std::cout << "received " << what << " " << argument << std::endl;
  }
  std::vector<std::pair<std::string, std::string>> all() const {
    std::lock_guard<std::mutex> guard(mutex);
    return entries;
  }
  int count(const std::string& what, const std::string& argument) const {
    std::lock_guard<std::mutex> guard(mutex);
    int n = 0;
    for (const auto& entry : entries) n += entry.first == what && entry.second == argument;
    return n;
  }
  std::atomic<bool> echo{false};

 private:
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Binds each name once (a module's table holds one method per name); the
// standard methods come from VQModule.
template <class M>
void bindIgnored(M* module, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    module->declareMethod(name, module->getName(), "not used by the broker");
    module->bindMember(module, &M::ignored);
  }
}

class VQTestMemory : public VQModule {
 public:
  explicit VQTestMemory(boost::shared_ptr<VQBroker> broker)
      : VQModule(std::move(broker), "VQMemory") {
    declareMethod("raiseEvent", "VQMemory", "Raises an event.");
    declareParameter("name", "event name");
    declareParameter("value", "event value");
    bindMember(this, &VQTestMemory::raiseEvent);
    declareMethod("unregisterModuleReference", "VQMemory", "Forgets a module.");
    declareParameter("name", "module name");
    bindMember(this, &VQTestMemory::unregisterModuleReference);
    bindIgnored(this, {"declareEvent",
                       "getData",
                       "getDataList",
                       "getDataListName",
                       "getDataOnChange",
                       "getDataPtr",
                       "getEventList",
                       "getExtractorEvent",
                       "getListData",
                       "getMicroEventList",
                       "getSubscribers",
                       "getType",
                       "insertData",
                       "insertListData",
                       "raiseMicroEvent",
                       "removeData",
                       "removeMicroEvent",
                       "subscribeToEvent",
                       "subscribeToMicroEvent",
                       "unsubscribeToEvent",
                       "unsubscribeToMicroEvent"});
  }

  void raiseEvent(const std::string& name, const VQValue& value) {
    received.add(name, value.getType() == VQValue::TypeString ? static_cast<std::string>(value)
                                                              : value.toString(1));
  }
  void unregisterModuleReference(const std::string& name) {
    received.add("unregisterModuleReference", name);
  }
  void ignored() {}

  VQReceived received;
};

class VQTestLogger : public VQModule {
 public:
  explicit VQTestLogger(boost::shared_ptr<VQBroker> broker)
      : VQModule(std::move(broker), "VQLogger") {
    declareMethod("error", "VQLogger", "Records an error.");
    declareParameter("module", "module name");
    declareParameter("message", "error text");
    bindMember(this, &VQTestLogger::error);
    bindIgnored(this, {"debug", "fatal", "info", "logInFile", "logInForwarder", "logInStd",
                       "logInSys", "lowDebug", "lowInfo", "removeHandler", "separator", "setFilter",
                       "setVerbosity", "warn"});
  }

  void error(const std::string& module, const std::string& message) {
    received.add("error", module + ": " + message);
  }
  void ignored() {}

  VQReceived received;
};

// Makes a module that takes only its broker and registers it there.
template <class M>
boost::shared_ptr<M> hostModule(const boost::shared_ptr<VQBroker>& broker) {
  const boost::shared_ptr<M> module = boost::make_shared<M>(broker);
  module->registerWithBroker();
  module->init();
  return module;
}

}  // namespace test
}  // namespace VQ

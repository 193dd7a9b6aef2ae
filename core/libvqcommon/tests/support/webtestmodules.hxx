#pragma once
// Modules for the page and method-call tests: their names, descriptions and
// results can carry markup, so a test sees what reaches the browser.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>

#include <atomic>
#include <string>

namespace VQ {
namespace test {

class PageModule : public VQModule {
 public:
  PageModule(boost::shared_ptr<VQBroker> broker, const std::string& name,
             const std::string& description)
      : VQModule(broker, name) {
    setModuleDescription(description);
    declareMethod("add", "PageModule", "Adds a & b.");
    declareParameter("a", "first");
    declareParameter("b", "second");
    declareReturn("sum", "a + b");
    bindMember(this, &PageModule::add);

    declareMethod("echo", "PageModule", "Answers its argument.");
    declareParameter("value", "anything");
    declareReturn("same", "the argument");
    bindMember(this, &PageModule::echo);

    declareMethod("say", "PageModule", "Answers a text.");
    declareParameter("text", "what to say");
    declareReturn("said", "the text");
    bindMember(this, &PageModule::say);

    declareMethod("nothing", "PageModule", "Returns nothing.");
    bindMember(this, &PageModule::nothing);

    declareMethod("fail", "PageModule", "Always fails.");
    bindMember(this, &PageModule::fail);
  }

  int add(const int& a, const int& b) { return a + b; }
  VQValue echo(const VQValue& value) { return value; }
  std::string say(const std::string& text) { return text; }
  void nothing() { ++calls; }
  int fail() { VQ_THROW(getName(), "fail", "<b>failed</b> on purpose"); }

  std::atomic<int> calls{0};
};

// Stands where the network module will: its machinery must not be callable
// from a URL, its ordinary methods are.
class FakeNetwork : public VQModule {
 public:
  FakeNetwork(boost::shared_ptr<VQBroker> broker, const std::string& name)
      : VQModule(broker, name) {
    declareMethod("listenRequest", "VQNetwork", "Serves the port.");
    bindMember(this, &FakeNetwork::listenRequest);
    declareMethod("runHeartBeat", "VQNetwork", "Beats.");
    bindMember(this, &FakeNetwork::runHeartBeat);
  }
  void listenRequest() { ++internalCalls; }
  void runHeartBeat() { ++internalCalls; }
  std::atomic<int> internalCalls{0};
};

}  // namespace test
}  // namespace VQ

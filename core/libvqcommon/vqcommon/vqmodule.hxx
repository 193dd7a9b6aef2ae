#pragma once
// The class every concrete module derives from: the module core plus the
// standard methods every module answers by name (version, ping, method list
// and help, wait, isRunning, stop, getBrokerName, getUsage) and the two
// process signals raised when the parent broker is lost.

#include <vqcommon/vqmodulecore.hxx>

#include <boost/signals2/signal.hpp>

#include <string>

namespace VQ {

namespace detail {

// Emitted, first then second, by the network module when its parent broker
// stops answering. Boost.Signals2 stands in for the retired Signals library.
class VQProcessSignals {
 public:
  boost::signals2::signal<void()> firstProcessSignal;
  boost::signals2::signal<void()> secondProcessSignal;

  void emitProcessSignals() {
    firstProcessSignal();
    secondProcessSignal();
  }
};

}  // namespace detail

class VQModule : public VQModuleCore, public detail::VQProcessSignals {
 public:
  VQModule(boost::shared_ptr<VQBroker> broker, const std::string& name);
  ~VQModule() override;

  void exit() override;
  std::string getHtmlContent() override;
  // Asks the broker's task monitor to stop the task `id`.
  virtual void stop(const int& id);

  bool wait(const int& id, const int& timeoutPeriod);
  bool isRunning(const int& id);
  // The id of this module's task that the calling thread runs, or -1.
  int getCurrentTaskId();
};

}  // namespace VQ

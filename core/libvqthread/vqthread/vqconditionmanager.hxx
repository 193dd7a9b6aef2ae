#pragma once
// A registry of named conditions through which the network module's
// long-running tasks wake each other ("remote", "heartBeat", "firstBeat").
//
// Every name is created before any thread waits on it or signals it, and the
// registry does not change afterwards, so the map itself takes no lock.
// A signal reaches exactly the threads waiting at that moment: there is no
// latched state, so a signal with nobody waiting is lost by design.

#include <vqthread/vqcondition.hxx>
#include <vqthread/vqmutex.hxx>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <map>
#include <string>

namespace VQ {

namespace detail {
struct VQNamedCondition;
}

class VQConditionManager {
 public:
  VQConditionManager();
  virtual ~VQConditionManager();

  VQConditionManager(const VQConditionManager&) = delete;
  VQConditionManager& operator=(const VQConditionManager&) = delete;

  // Registers `name` with a fresh condition and mutex (replacing an older
  // entry); an empty name registers nothing.
  void createCondition(const std::string& name);
  // Blocks until the next signalCondition(name); an unknown name returns at once.
  void waitSynchronizer(const std::string& name);
  // The same wait, skipped when `ready` holds. `ready` is tested under the
  // condition's own lock, so a signal sent after a false answer is never
  // missed: a waiter whose state lives elsewhere (a queue) tests and waits
  // as one step.
  void waitSynchronizerUnless(const std::string& name, const std::function<bool()>& ready);
  // Wakes every thread waiting on `name` now; an unknown name does nothing.
  void signalCondition(const std::string& name);

 private:
  boost::shared_ptr<detail::VQNamedCondition> find(const std::string& name) const;

  std::map<std::string, boost::shared_ptr<detail::VQNamedCondition>> conditions;
};

}  // namespace VQ

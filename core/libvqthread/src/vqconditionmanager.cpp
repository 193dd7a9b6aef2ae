#include <vqthread/vqconditionmanager.hxx>
#include <vqthread/vqlockguard.hxx>

#include <boost/make_shared.hpp>

namespace VQ {
namespace detail {

// One named condition. The generation counts broadcasts, so a waiter returns
// after the next broadcast and only then: a stray wake-up of the POSIX wait
// does not end it, and a broadcast before it began does not count.
struct VQNamedCondition {
  boost::shared_ptr<VQCondition> condition = VQCondition::create();
  boost::shared_ptr<VQMutex> mutex = VQMutex::create();
  unsigned long generation = 0;  // under mutex
};

}  // namespace detail

VQConditionManager::VQConditionManager() = default;

VQConditionManager::~VQConditionManager() = default;

void VQConditionManager::createCondition(const std::string& name) {
  if (name.empty()) return;
  conditions[name] = boost::make_shared<detail::VQNamedCondition>();
}

boost::shared_ptr<detail::VQNamedCondition> VQConditionManager::find(
    const std::string& name) const {
  auto found = conditions.find(name);
  if (found == conditions.end()) return boost::shared_ptr<detail::VQNamedCondition>();
  return found->second;
}

void VQConditionManager::waitSynchronizer(const std::string& name) {
  waitSynchronizerUnless(name, [] { return false; });
}

void VQConditionManager::waitSynchronizerUnless(const std::string& name,
                                                const std::function<bool()>& ready) {
  // The entry is held for the whole wait, so it outlives a replacement by
  // createCondition.
  boost::shared_ptr<detail::VQNamedCondition> entry = find(name);
  if (!entry) return;
  VQLockGuard guard(entry->mutex);
  if (ready()) return;
  const unsigned long seen = entry->generation;
  while (entry->generation == seen) entry->condition->wait(entry->mutex);
}

void VQConditionManager::signalCondition(const std::string& name) {
  boost::shared_ptr<detail::VQNamedCondition> entry = find(name);
  if (!entry) return;
  // Under the entry's mutex: a waiter that has entered waitSynchronizer is
  // either already waiting or has not yet read the generation, never in between.
  VQLockGuard guard(entry->mutex);
  ++entry->generation;
  entry->condition->broadcast();
}

}  // namespace VQ

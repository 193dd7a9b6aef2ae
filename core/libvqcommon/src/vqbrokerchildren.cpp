// The broker's side of the broker tree: its child brokers (registration,
// unregistration, the heartbeat check, the walks over them), the module
// searches' steps towards the children and the parent, the lists that span
// the tree, and the memory and logger proxies through which the broker tells
// the control software of children that come and go.
//
// Lock order: child-map lock, then proxy-cache lock, then module-map lock.
// Walks copy the children's proxies under the child-map lock and call them
// after releasing it, so that one dead child cannot stall every other
// registration, beat and search; events are raised and typed proxies made
// with neither the child-map nor the proxy-cache lock held, since making a
// proxy may search the children.

#include <vqcommon/vqbrokerimpl.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokerproxy.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqproxies/vqloggerproxy.hxx>
#include <vqproxies/vqmemoryproxy.hxx>
#include <vqthread/vqdurations.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>

#include <exception>

namespace VQ {

namespace {

const char kRegisterFunction[] = "VQ::VQBrokerImpl::registerBroker";

// A child silent for more than kHeartBeatSilence, in whole seconds, misses a
// check; one that has missed more than kMaxMissed checks is lost.
const std::int64_t kSilentSeconds = kHeartBeatSilence.count();
const int kMaxMissed = 5;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// A child that beat and has then been silent for longer than a check allows.
bool isSilent(const VQBrokerInfo& child) {
  const boost::shared_ptr<VQConnectionInformation> information = child.getConnectionInformation();
  if (!information || !information->hasBeaten) return false;
  const std::int64_t second = 1000000;
  return VQConnectionInformation::now() / second - information->lastBeat / second > kSilentSeconds;
}

}  // namespace

int VQBrokerImpl::registerBroker(boost::shared_ptr<VQBrokerInfo> child) {
  if (!child || child->name.empty()) {
    VQ_LOG(ko::log::error, kLogCategory, kRegisterFunction) << "No broker name";
    return 0;
  }
  const std::string childName = child->name;
  if (const boost::shared_ptr<VQBrokerInfo> earlier = getChildBroker(childName)) {
    VQ_LOG(ko::log::verbose, kLogCategory, kRegisterFunction)
        << "Removing previously registered client " << quoted(childName);
    unregisterBroker(*earlier);
  }
  bool onlyChild = false;
  // A record that another registration slipped in meanwhile goes after the lock.
  boost::shared_ptr<VQBrokerInfo> replaced;
  {
    VQWriteLockGuard guard(childMapLock);
    const ChildMap::iterator found = childBrokers.find(childName);
    if (found != childBrokers.end()) {
      VQ_LOG(ko::log::verbose, kLogCategory, kRegisterFunction)
          << "Removing previously registered client " << quoted(childName) << " (forced)";
      replaced.swap(found->second);
      childBrokers.erase(found);
    }
    VQ_LOG(ko::log::info, kLogCategory, kRegisterFunction)
        << "Client " << quoted(childName) << " connected from " << child->ip << ":" << child->port;
    childBrokers[childName] = child;
    onlyChild = childBrokers.size() == 1;
  }
  if (onlyChild) {
    // The check loop ends by itself once the last child is gone, so the next
    // first child starts it again; a loop still running refuses a second one.
    try {
      getProxy(kNetworkModuleName, 0)->pCall("runHeartBeatCheck");
    } catch (const std::exception&) {
      // A broker without network has no beats to check.
    }
  }
  return 0;
}

int VQBrokerImpl::unregisterBroker(const VQModuleInfo& child) {
  forgetChild(child.name, eraseChild(child.name));
  return 0;
}

boost::shared_ptr<VQBrokerInfo> VQBrokerImpl::eraseChild(const std::string& childName) {
  boost::shared_ptr<VQBrokerInfo> erased;
  {
    VQWriteLockGuard guard(childMapLock);
    const ChildMap::iterator found = childBrokers.find(childName);
    if (found != childBrokers.end()) {
      erased.swap(found->second);
      childBrokers.erase(found);
    }
  }
  // The calls still waiting on the child end now, not when their time-out
  // runs out.
  if (erased) abortCallsTo(erased->ip, erased->port);
  return erased;
}

void VQBrokerImpl::forgetChild(const std::string& childName,
                               const boost::shared_ptr<VQBrokerInfo>& erased) {
  if (erased) {
    raiseMemoryEvent(kClientDisconnectedEvent, childName);
    VQ_LOG(ko::log::info, kLogCategory) << "Client " << quoted(childName) << " unregistered";
  }
  removeProxiesOfBroker(childName, true);
}

bool VQBrokerImpl::dropRefusingChild(const std::string& childIp, int childPort) {
  std::string childName;
  {
    VQReadLockGuard guard(childMapLock);
    for (const auto& entry : childBrokers) {
      if (entry.second && entry.second->ip == childIp && entry.second->port == childPort) {
        childName = entry.first;
        break;
      }
    }
  }
  if (childName.empty()) return false;
  // Nothing listens where the child did: it is gone, whatever its beats said.
  VQ_LOG(ko::log::info, kLogCategory) << "Client " << quoted(childName) << " was lost";
  forgetChild(childName, eraseChild(childName));
  return true;
}

void VQBrokerImpl::raiseMemoryEvent(const char* eventName, const std::string& childName) {
  try {
    getMemoryProxy()->raiseEvent(eventName, VQValue(childName));
  } catch (const VQError& error) {
    // No memory module to tell, or it failed: the child's cleanup goes on.
    VQ_LOG(ko::log::verbose, kLogCategory)
        << eventName << " of " << quoted(childName) << " not raised: " << error.what();
  }
}

bool VQBrokerImpl::childStillBeats(const std::string& childName) const {
  const boost::shared_ptr<VQBrokerInfo> child = getChildBroker(childName);
  if (!child) return false;
  const boost::shared_ptr<VQConnectionInformation> information = child->getConnectionInformation();
  return information && information->hasBeaten && !isSilent(*child);
}

std::uint16_t VQBrokerImpl::getChildBrokerCount() const {
  VQReadLockGuard guard(childMapLock);
  return static_cast<std::uint16_t>(childBrokers.size());
}

boost::shared_ptr<VQBrokerInfo> VQBrokerImpl::getChildBroker(const std::string& childName) const {
  VQReadLockGuard guard(childMapLock);
  const ChildMap::const_iterator found = childBrokers.find(childName);
  return found == childBrokers.end() ? boost::shared_ptr<VQBrokerInfo>() : found->second;
}

boost::shared_ptr<VQConnectionInformation> VQBrokerImpl::getConnectionInformation(
    const std::string& childName) const {
  const boost::shared_ptr<VQBrokerInfo> child = getChildBroker(childName);
  const boost::shared_ptr<VQConnectionInformation> information =
      child ? child->getConnectionInformation() : boost::shared_ptr<VQConnectionInformation>();
  if (!information) VQ_THROW(kModuleName, "getConnectionInformation Client lost ", childName);
  return information;
}

void VQBrokerImpl::checkHeartBeat(VQNetwork& network) {
  std::vector<std::string> lost;
  {
    VQReadLockGuard guard(childMapLock);
    for (const auto& entry : childBrokers) {
      const boost::shared_ptr<VQConnectionInformation> information =
          entry.second ? entry.second->getConnectionInformation()
                       : boost::shared_ptr<VQConnectionInformation>();
      if (!information || !information->hasBeaten) continue;
      const VQConnectionInformation::Check check = information->check(kSilentSeconds);
      if (check.silentSeconds <= kSilentSeconds) continue;
      if (check.missed > kMaxMissed) {
        VQ_LOG(ko::log::info, kLogCategory) << "Client " << quoted(entry.first) << " was lost";
        lost.push_back(entry.first);
      } else {
        VQ_LOG(ko::log::info, kLogCategory)
            << "Client " << quoted(entry.first) << " is not responding...";
      }
    }
  }
  // Every child lost in this check leaves the map before anything is told:
  // the searches that telling may start must not ask the lost children.
  std::vector<boost::shared_ptr<VQBrokerInfo>> erased;
  for (const std::string& childName : lost) erased.push_back(eraseChild(childName));
  for (const std::string& childName : lost) {
    raiseMemoryEvent(kClientDisconnectedEvent, childName);
    network.emitProcessSignals();
  }
  for (std::size_t i = 0; i < lost.size(); ++i) forgetChild(lost[i], erased[i]);
}

boost::shared_ptr<VQBrokerProxy> VQBrokerImpl::xIterateChildBroker(
    ChildMap::iterator& position, std::string& childName,
    std::vector<boost::shared_ptr<VQBrokerInfo>>& dropped) {
  while (position != childBrokers.end()) {
    const ChildMap::iterator current = position++;
    const boost::shared_ptr<VQBrokerProxy> proxy =
        current->second ? current->second->getBrokerProxy() : boost::shared_ptr<VQBrokerProxy>();
    if (proxy) {
      // A child whose beats stopped is not asked: the walk would wait a
      // whole time-out on it, once per walk, until the check drops it.
      if (isSilent(*current->second)) continue;
      childName = current->first;
      return proxy;
    }
    VQ_LOG(ko::log::error, kLogCategory)
        << VQError::format(kModuleName, "IterateChildBroker", "child lost wait a few second");
    VQ_LOG(ko::log::error, kLogCategory)
        << "xIterateChildBroker: broker " << current->first
        << " has been killed and we haven't been informed => unregistering it.";
    dropped.push_back(current->second);
    childBrokers.erase(current);
  }
  return boost::shared_ptr<VQBrokerProxy>();
}

VQBrokerImpl::ChildProxies VQBrokerImpl::snapshotChildren() {
  ChildProxies proxies;
  // Records of dropped children are released after the lock.
  std::vector<boost::shared_ptr<VQBrokerInfo>> dropped;
  {
    VQWriteLockGuard guard(childMapLock);
    ChildMap::iterator position = childBrokers.begin();
    std::string childName;
    while (const boost::shared_ptr<VQBrokerProxy> proxy =
               xIterateChildBroker(position, childName, dropped)) {
      proxies.emplace_back(childName, proxy);
    }
  }
  return proxies;
}

int VQBrokerImpl::searchChildren(const std::string& moduleName,
                                 const std::string& dontLookIntoBrokerName, bool loadLib,
                                 const boost::shared_ptr<VQModuleInfo>& description) {
  for (const auto& child : snapshotChildren()) {
    if (!dontLookIntoBrokerName.empty()) {
      const boost::shared_ptr<VQModuleInfo> childRecord = boost::make_shared<VQModuleInfo>();
      child.second->getBrokerInfo(childRecord);
      if (childRecord->name == dontLookIntoBrokerName) continue;
    }
    // Asked downwards only, a child never asks this broker back.
    child.second->exploreToGetModuleByName(moduleName, false, true, std::string(), loadLib,
                                           description);
    if (!description->name.empty()) return 0;
  }
  return -1;
}

int VQBrokerImpl::searchParent(const std::string& moduleName, bool loadLib,
                               const boost::shared_ptr<VQModuleInfo>& description) {
  if (!hasParent) return -1;
  const boost::shared_ptr<VQBrokerProxy> parent = getParentBrokerProxy();
  if (!parent) return -1;
  parent->exploreToGetModuleByName(moduleName, true, true, name, loadLib, description);
  return description->name.empty() ? -1 : 0;
}

int VQBrokerImpl::getBrokerList(std::vector<VQModuleInfo>& brokers) const {
  VQReadLockGuard guard(childMapLock);
  for (const auto& entry : childBrokers) {
    if (entry.second) brokers.push_back(static_cast<const VQModuleInfo&>(*entry.second));
  }
  return 0;
}

int VQBrokerImpl::getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list) {
  if (!list) return 0;
  list->clear();
  // The root answers for the whole tree. A child whose parent link is gone
  // has no root to ask and answers as one.
  if (hasParent) {
    if (const boost::shared_ptr<VQBrokerProxy> parent = getParentBrokerProxy()) {
      return parent->getGlobalModuleList(list);
    }
  }
  getModuleList(list);
  for (const auto& child : snapshotChildren()) {
    int answer = -1;
    try {
      answer = child.second->getModuleList(list);
    } catch (const VQError& error) {
      VQ_LOG(ko::log::error, kLogCategory) << error.what();
    }
    // Whatever failed (a refused connection answers the runtime's own code),
    // the child did not answer.
    if (answer == 0) continue;
    // The child is dropped under the name it is registered with, whatever a
    // broker at its address would claim to be.
    VQ_LOG(ko::log::info, kLogCategory) << child.first << " not responding, remove it";
    VQModuleInfo record;
    record.name = child.first;
    unregisterBroker(record);
  }
  return 0;
}

int VQBrokerImpl::removeProxiesOfBroker(const std::string& brokerName, bool tellMemory) {
  // Made, if need be, before the proxy-cache lock: making it may search.
  boost::shared_ptr<VQMemoryProxy> memory;
  if (tellMemory) {
    try {
      memory = getMemoryProxy();
    } catch (const VQError&) {
      // No memory module anywhere: nobody to tell.
    }
  }
  std::vector<std::string> forgotten;
  std::vector<boost::shared_ptr<VQProxy>> released;
  boost::shared_ptr<VQMemoryProxy> oldMemory;
  boost::shared_ptr<VQLoggerProxy> oldLogger;
  {
    VQWriteLockGuard guard(proxyCacheLock);
    for (ProxyCache::iterator entry = proxyCache.begin(); entry != proxyCache.end();) {
      if (entry->second && entry->second->getRemoteBrokerName() == brokerName) {
        forgotten.push_back(entry->first);
        released.push_back(std::move(entry->second));
        entry = proxyCache.erase(entry);
      } else {
        ++entry;
      }
    }
    if (memoryProxy && memoryProxy->getGenericProxy()->getRemoteBrokerName() == brokerName) {
      oldMemory.swap(memoryProxy);
    }
    if (loggerProxy && loggerProxy->getGenericProxy()->getRemoteBrokerName() == brokerName) {
      oldLogger.swap(loggerProxy);
    }
  }
  // Told after the lock, and not at all when the memory module went with the broker.
  if (memory && memory != oldMemory) {
    for (const std::string& moduleName : forgotten) {
      try {
        memory->unregisterModuleReference(moduleName);
      } catch (const VQError&) {
        // The proxies are gone whatever the memory module answers.
      }
    }
  }
  return 1;
}

template <class P>
boost::shared_ptr<P> VQBrokerImpl::createTypedProxy(boost::shared_ptr<P>& field,
                                                    const std::string& moduleName) {
  {
    VQReadLockGuard guard(proxyCacheLock);
    if (field) return field;
  }
  const boost::shared_ptr<VQModuleInfo> description = boost::make_shared<VQModuleInfo>();
  exploreToGetModuleByName(moduleName, true, false, std::string(), false, description);
  // Whatever the search found: the proxy's own search decides.
  const boost::shared_ptr<P> made = boost::make_shared<P>(getBroker());
  VQWriteLockGuard guard(proxyCacheLock);
  if (!field) field = made;
  return field;
}

boost::shared_ptr<VQMemoryProxy> VQBrokerImpl::getMemoryProxy() {
  return createTypedProxy(memoryProxy, VQMemoryProxy::kModuleName);
}

boost::shared_ptr<VQLoggerProxy> VQBrokerImpl::getLoggerProxy() {
  return createTypedProxy(loggerProxy, VQLoggerProxy::kModuleName);
}

boost::shared_ptr<VQBrokerProxy> VQBrokerImpl::getParentBrokerProxy() const {
  return parentRecord ? parentRecord->getBrokerProxy() : boost::shared_ptr<VQBrokerProxy>();
}

void VQBrokerImpl::resetParentBrokerProxy() {
  if (parentRecord) parentRecord->setBrokerProxy(boost::shared_ptr<VQBrokerProxy>());
}

bool VQBrokerImpl::hasParentBroker() const { return hasParent; }

bool VQBrokerImpl::isLinkedToParent() const {
  if (!hasParent) return false;
  // Without a network there is no link to judge: the parent is as given.
  const boost::shared_ptr<VQNetwork> own = getNetwork();
  return !own || (getParentBrokerProxy() && !own->hasLostParent());
}

void VQBrokerImpl::setPort(int newPort) { usePort(newPort); }

}  // namespace VQ

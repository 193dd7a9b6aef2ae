#include <vqcommon/vqbrokermanager.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>

#include <algorithm>
#include <mutex>
#include <vector>

namespace VQ {

namespace {

const char kModuleName[] = "VQBrokerManager";
const char kNoBroker[] = "There is no current broker defined in BrokerManager.";

// The process's manager. It is released when the library's static objects
// are destroyed; a broker shutting down then asks for the manager again and
// gets a new, empty one rather than the one being destroyed, so the pointer
// is taken out before it is released, as often as it was made again.
//
// Once the last one is gone the instance is closed: a thread still shutting a
// broker down (one that served an "exit" request while the process ends) then
// gets an empty manager of its own, as the instance's members are destroyed
// right after this destructor and must not be written any more.
class Instance {
 public:
  ~Instance() {
    for (;;) {
      boost::shared_ptr<VQBrokerManager> last;
      {
        std::lock_guard<std::mutex> guard(mutex);
        last.swap(manager);
        if (!last) closed = true;
      }
      if (!last) return;
    }
  }

  std::mutex mutex;
  boost::shared_ptr<VQBrokerManager> manager;
  bool closed = false;
};

// Constant-initialised, so it is usable before and during static construction
// and destruction: hence a plain mutex, which needs no allocation.
Instance instance;

}  // namespace

struct VQBrokerManager::Private {
  typedef std::vector<boost::shared_ptr<VQBroker>> BrokerList;

  // Moves every entry that is `broker` to the retired list; true when found.
  bool retire(const boost::shared_ptr<VQBroker>& broker) {
    // Released after the lock: a broker's destruction may come back here.
    BrokerList done;
    VQWriteLockGuard guard(lock);
    releaseFinished(done);
    // Partitioned, not removed: the entries moved to the end must stay intact.
    const BrokerList::iterator kept = std::stable_partition(
        brokers.begin(), brokers.end(),
        [&broker](const boost::shared_ptr<VQBroker>& entry) { return entry != broker; });
    const bool found = kept != brokers.end();
    retired.insert(retired.end(), kept, brokers.end());
    brokers.erase(kept, brokers.end());
    return found;
  }

  // Moves into `done` the retired brokers that are shut down and held by
  // nobody else. Those the manager erased without a shutdown go on running
  // and stay; one that is still shutting down is held by its caller. The
  // caller holds the lock.
  void releaseFinished(BrokerList& done) {
    const BrokerList::iterator finished = std::stable_partition(
        retired.begin(), retired.end(), [](const boost::shared_ptr<VQBroker>& entry) {
          return !entry->isStopped() || entry.use_count() > 1;
        });
    done.insert(done.end(), finished, retired.end());
    retired.erase(finished, retired.end());
  }

  BrokerList brokers;
  // Removed brokers stay alive while they run or someone else holds them; a
  // shut-down broker that nobody holds goes at the next retirement.
  BrokerList retired;
  boost::shared_ptr<VQMutexRW> lock = VQMutexRW::create();
  boost::shared_ptr<VQBroker> reserved;
  // Concurrent first calls make one reserved broker; held over its launch,
  // which takes the list's lock and the new broker's own.
  boost::shared_ptr<VQMutex> reservedLock = VQMutex::create();
};

VQBrokerManager::VQBrokerManager() : d(new Private()) {}

VQBrokerManager::~VQBrokerManager() { killAllBroker(); }

boost::shared_ptr<VQBrokerManager> VQBrokerManager::getInstance() {
  std::lock_guard<std::mutex> guard(instance.mutex);
  if (instance.closed) return boost::shared_ptr<VQBrokerManager>(new VQBrokerManager());
  if (!instance.manager) instance.manager.reset(new VQBrokerManager());
  return instance.manager;
}

void VQBrokerManager::addBroker(boost::shared_ptr<VQBroker> broker) {
  VQWriteLockGuard guard(d->lock);
  if (std::find(d->brokers.begin(), d->brokers.end(), broker) == d->brokers.end()) {
    d->brokers.push_back(std::move(broker));
  }
}

void VQBrokerManager::removeBroker(boost::shared_ptr<VQBroker> broker) {
  // Shut down after the lock is released: shutdown comes back here.
  if (d->retire(broker)) broker->shutdown();
}

void VQBrokerManager::eraseBroker(boost::shared_ptr<VQBroker> broker) { d->retire(broker); }

int VQBrokerManager::getBrokerCount() const {
  VQReadLockGuard guard(d->lock);
  return static_cast<int>(d->brokers.size());
}

boost::shared_ptr<VQBroker> VQBrokerManager::getBrokerAt(int index) const {
  VQReadLockGuard guard(d->lock);
  // The list may have shrunk since the caller read its size.
  if (index < 0 || index >= static_cast<int>(d->brokers.size())) {
    VQ_THROW(kModuleName, "getBrokerAt",
             "There is no broker at index " + std::to_string(index) + ".");
  }
  return d->brokers[index];
}

boost::shared_ptr<VQBroker> VQBrokerManager::getAnyBroker() const {
  VQReadLockGuard guard(d->lock);
  if (d->brokers.empty()) VQ_THROW(kModuleName, "getAnyBroker", kNoBroker);
  return d->brokers.front();
}

boost::shared_ptr<VQBroker> VQBrokerManager::getBrokerByUrl(const std::string& url) const {
  {
    VQReadLockGuard guard(d->lock);
    for (const boost::shared_ptr<VQBroker>& broker : d->brokers) {
      if (url.find(":" + std::to_string(broker->getPort()) + "/") != std::string::npos)
        return broker;
    }
  }
  return getAnyBroker();
}

boost::shared_ptr<VQBroker> VQBrokerManager::getReservedBroker() {
  VQLockGuard guard(d->reservedLock);
  if (!d->reserved) {
    d->reserved = VQBroker::createBroker("emptyBroker", kLocalHost, 0, "", 0, 0, "", true);
  }
  return d->reserved;
}

void VQBrokerManager::killAllBroker() {
  Private::BrokerList brokers;
  {
    VQReadLockGuard guard(d->lock);
    brokers = d->brokers;
  }
  for (const boost::shared_ptr<VQBroker>& broker : brokers) {
    broker->shutdown();
    VQWriteLockGuard guard(d->lock);
    d->retired.push_back(broker);
  }
  VQWriteLockGuard guard(d->lock);
  d->brokers.clear();
}

}  // namespace VQ

#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqnetwork.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqbrokerproxy.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqmodulecore.hxx>
#include <vqcommon/vqpcall.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqcommon/vqtaskinfo.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqproxies/vqmemoryproxy.hxx>
#include <vqthread/vqdurations.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqtrylockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>
#include <vqthread/vqthreadpool.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <unistd.h>

namespace VQ {

namespace {

const char kMethodNotFound[] = "Method not found";
// Frame managers come and go with every client; their arrival is not news.
const char kQuietModulePrefix[] = "VQFrameManager_";

const char kShutdownFunction[] = "VQ::VQBrokerImpl::shutdown";

std::string moduleNotFound(const std::string& moduleName, const std::string& methodName) {
  return "Module not found. Could not execute method \"" + methodName + "\" of module \"" +
         moduleName + "\" because this module does not exist.";
}

// Keeps a served call's task record in the monitor for the call's duration,
// whatever leaves the call.
class RecordedCall {
 public:
  RecordedCall(boost::shared_ptr<VQTaskMonitor> monitor, int id)
      : callMonitor(std::move(monitor)), callId(id) {}
  ~RecordedCall() { callMonitor->removeTask(callId); }
  RecordedCall(const RecordedCall&) = delete;
  RecordedCall& operator=(const RecordedCall&) = delete;

 private:
  boost::shared_ptr<VQTaskMonitor> callMonitor;
  int callId;
};

// A module is known by its own record: a replaced module that exits late
// carries the name of its replacement, not its record.
bool isRecordOf(const boost::shared_ptr<VQModuleCore>& module, const VQModuleInfo& record) {
  return module && module->getModuleInfo().get() == &record;
}

}  // namespace

VQBrokerImpl::VQBrokerImpl(VQBroker* owner, const std::string& /*name*/)
    : ownerBroker(owner),
      taskIdMutex(VQMutex::create()),
      childMapLock(VQMutexRW::create()),
      ownRecord(boost::make_shared<VQModuleInfo>()),
      moduleMapLock(VQMutexRW::create()),
      proxyCacheLock(VQMutexRW::create()),
      shutdownMutex(VQMutex::create()) {}

VQBrokerImpl::~VQBrokerImpl() {
  ownRecord->keepAlive = true;  // no "Exit" line for a broker that is only destroyed
  shutdown();
  stopped = true;
  {
    VQWriteLockGuard guard(proxyCacheLock);
    for (auto& entry : proxyCache) entry.second.reset();
  }
}

int VQBrokerImpl::init(const std::string& brokerName, const std::string& brokerIp, int brokerPort,
                       const std::string& parentIp, int parentPort, int flags) {
  if (initialised.exchange(true) || shuttingDown)
    VQ_THROW(kModuleName, "init", "could not initialize VQBroker twice.");
  startPool((flags & VQBroker::kOneWorker) ? 1 : kWorkers);
  taskMonitor = boost::make_shared<VQTaskMonitor>(ownerBroker->weak_from_this());

  ip = brokerIp;
  name = brokerName;
  port = brokerPort;
  parentRecord = boost::make_shared<VQBrokerInfo>(getBroker(), boost::make_shared<VQModuleInfo>());
  parentRecord->ip = parentIp;
  parentRecord->port = parentPort;

  ownRecord->keepAlive = (flags & VQBroker::kKeepAlive) != 0;
  ownRecord->name = name;
  ownRecord->ip = ip;
  ownRecord->port = port;
  ownRecord->isABroker = true;
  ownRecord->architecture = kArchitecture;
  ownRecord->processId = static_cast<int>(::getpid());

  if (!parentIp.empty()) {
    hasParent = true;
  } else if (ownRecord->ip.empty()) {
    // Without a parent nobody will tell the broker its address.
    ip = kLocalHost;
    ownRecord->ip = kLocalHost;
  }
  stopped = false;
  return 0;
}

void VQBrokerImpl::startPool(int workers) {
  const boost::shared_ptr<VQThreadPool> pool =
      boost::make_shared<VQThreadPool>(workers, kMaxWorkers, kMonitorBatch);
  try {
    pool->init(workers);
  } catch (...) {
    // Workers started before the failure must not outlive the broker's creation.
    pool->shutdown(false);
    throw;
  }
  boost::atomic_store(&threadPool, pool);
}

int VQBrokerImpl::shutdown() {
  if (shuttingDown.exchange(true)) return 0;
  bool busy = false;
  VQTryLockGuard guard(shutdownMutex, busy);
  if (busy) return 0;
  if (stopped.exchange(true)) return 0;

  VQ_LOG(ko::log::verbose, kLogCategory, kShutdownFunction) << "Shutdown \"" << name << "\" broker";
  leaveParent();
  stopModules();
  // The launch's network module may have been replaced under its name (flag
  // 0x10) and so not stopped above; its queue's drain waits until told to look
  // at the stopped broker, and the pool cannot finish joining before.
  if (networkModule) networkModule->exit();
  // The pool's shutdown waits for the calls still running; those that poll
  // their stop request end now instead of keeping it (and the process) waiting.
  if (taskMonitor) taskMonitor->stopAll();
  if (const boost::shared_ptr<VQThreadPool> pool = boost::atomic_load(&threadPool)) {
    pool->shutdown(false);
  }
  leaveManager();
  releaseRetired();
  if (!ownRecord->keepAlive) VQ_LOG(ko::log::info, kLogCategory, kShutdownFunction) << "Exit";
  return 0;
}

void VQBrokerImpl::releaseRetired() {
  // The manager keeps a retired broker for the rest of the process: it keeps
  // its records, names and task monitor, not its pool, its modules, its
  // proxies or their connections (each with a context of its own).
  ChildMap childRecords;
  ProxyCache proxies;
  boost::shared_ptr<VQMemoryProxy> memory;
  boost::shared_ptr<VQLoggerProxy> logger;
  ModuleMap departing;
  {
    VQWriteLockGuard guard(childMapLock);
    childRecords.swap(childBrokers);
  }
  {
    VQWriteLockGuard guard(proxyCacheLock);
    proxies.swap(proxyCache);
    memory.swap(memoryProxy);
    logger.swap(loggerProxy);
  }
  resetParentBrokerProxy();
  {
    VQWriteLockGuard guard(moduleMapLock);
    departing.swap(modules);
  }
  boost::atomic_store(&networkModule, boost::shared_ptr<VQNetwork>());
  boost::atomic_store(&threadPool, boost::shared_ptr<VQThreadPool>());
  // Released here, after every lock: a module's destruction may ask its
  // broker for something.
}

void VQBrokerImpl::stopModules() {
  std::vector<boost::shared_ptr<VQModuleCore>> byOrder;
  for (auto& entry : copyModules()) byOrder.push_back(std::move(entry.second));
  // The last registered first: later modules may use earlier ones (the
  // network module, registered first, goes last).
  std::sort(byOrder.begin(), byOrder.end(),
            [](const boost::shared_ptr<VQModuleCore>& a, const boost::shared_ptr<VQModuleCore>& b) {
              return a->getModuleNumber() > b->getModuleNumber();
            });
  for (boost::shared_ptr<VQModuleCore>& module : byOrder) {
    exitModule(module);
    // A stopped module that nobody else holds goes before the next one stops.
    module.reset();
  }
}

void VQBrokerImpl::exitModule(const boost::shared_ptr<VQModuleCore>& module) {
  const std::string moduleName = module->getName();
  VQ_LOG(ko::log::info, kLogCategory, kShutdownFunction) << "Stopping " << moduleName;
  try {
    module->exit();
  } catch (const VQError& e) {
    VQ_LOG(ko::log::error, kLogCategory, kShutdownFunction)
        << "Error thrown in " << moduleName << "::exit(): " << e.what();
  } catch (...) {
    VQ_LOG(ko::log::error, kLogCategory, kShutdownFunction)
        << "Unknown exception thrown in " << moduleName << "::exit()";
  }
}

void VQBrokerImpl::leaveManager() {
  // Empty while the broker is being destroyed: it is then in no manager list.
  const boost::shared_ptr<VQBroker> self = getBroker();
  if (self) VQBrokerManager::getInstance()->removeBroker(self);
}

VQBrokerImpl::ModuleMap VQBrokerImpl::copyModules() const {
  VQReadLockGuard guard(moduleMapLock);
  return modules;
}

boost::shared_ptr<VQModuleCore> VQBrokerImpl::requireModule(const std::string& moduleName,
                                                            const std::string& methodName,
                                                            const char* caller) const {
  boost::shared_ptr<VQModuleCore> module = findModule(moduleName);
  if (!module) VQ_THROW(kModuleName, caller, moduleNotFound(moduleName, methodName));
  return module;
}

bool VQBrokerImpl::methodCall(const std::string& moduleName, const std::string& methodName,
                              const VQValue& args, VQValue& result) {
  const boost::shared_ptr<VQModuleCore> module =
      requireModule(moduleName, methodName, "methodCall");
  const boost::shared_ptr<detail::VQTaskInfo> task = newTaskRecord(moduleName, methodName);
  taskMonitor->addTask(task);
  // Whatever the method throws, its id must not stay "running".
  const RecordedCall recorded(taskMonitor, task->id);
  try {
    if (!module->getMethodInfo(methodName, args)) {
      VQ_THROW(module->getName(), methodName, kMethodNotFound);
    }
    result.clear();
    result.arraySetSize(2);
    result[0] = VQValue(0);
    module->execute(methodName, args, result[1]);
  } catch (const VQError& e) {
    VQ_THROW(kModuleName, "methodCall: method: " + methodName + ", params: " + args.toString(1),
             e.what());
  }
  return false;
}

int VQBrokerImpl::postMethod(const std::string& moduleName, const std::string& methodName,
                             const VQValue& args, VQValue& result) {
  const boost::shared_ptr<VQModuleCore> module =
      requireModule(moduleName, methodName, "post method");
  const boost::shared_ptr<detail::VQTaskInfo> task = newTaskRecord(moduleName, methodName);
  try {
    if (!module->getMethodInfo(methodName, args)) {
      VQ_THROW(module->getName(), methodName, kMethodNotFound);
    }
    taskMonitor->addTask(task);
    // A refused request is destroyed here, which removes its id again; the
    // caller learns of the refusal instead of getting an id that never runs.
    if (!enqueueTask(boost::make_shared<pcall_request>(module, methodName, args, task))) {
      VQ_THROW(kModuleName, "post method", "the thread pool is shut down");
    }
    result = VQValue(task->id);
  } catch (const VQError& e) {
    VQ_THROW(kModuleName, "post method: " + methodName + ", params: " + args.toString(1), e.what());
  }
  return 0;
}

void VQBrokerImpl::registerModule(boost::shared_ptr<VQModuleCore> module) {
  const std::string moduleName = module->getName();
  if (moduleName.find(kQuietModulePrefix) == std::string::npos) {
    VQ_LOG(ko::log::info, kLogCategory, "VQ::VQBrokerImpl::registerModule")
        << "Starting " << moduleName;
  }
  // The module it replaces is stopped outside every broker lock: its exit
  // unregisters it, which takes the module-map lock.
  if (boost::shared_ptr<VQModuleCore> previous = findModule(moduleName)) previous->exit();

  // An entry its exit left in place is dropped after the lock, as in unregisterModule.
  boost::shared_ptr<VQModuleCore> replaced;
  VQWriteLockGuard guard(moduleMapLock);
  boost::shared_ptr<VQModuleCore>& entry = modules[moduleName];
  replaced.swap(entry);
  entry = module;
  module->setModuleNumber(++moduleCounter);
}

void VQBrokerImpl::unregisterModule(const VQModuleInfo& module) {
  if (!isRecordOf(findModule(module.name), module)) return;
  // The broker's own cached proxy goes in every case; the tree's references
  // are dropped by the root, so a child tells its parent.
  unregisterModuleReference(module.name);
  if (const boost::shared_ptr<VQBrokerProxy> parent =
          hasParent ? getParentBrokerProxy() : nullptr) {
    parent->unregisterModuleReference(module.name);
  }
  // The broker's share of the module is dropped after the lock is released,
  // so that the module is never destroyed under it.
  boost::shared_ptr<VQModuleCore> departing;
  VQWriteLockGuard guard(moduleMapLock);
  const ModuleMap::iterator found = modules.find(module.name);
  if (found == modules.end() || !isRecordOf(found->second, module)) return;
  departing.swap(found->second);
  modules.erase(found);
}

boost::shared_ptr<VQModuleCore> VQBrokerImpl::findModule(const std::string& moduleName) const {
  VQReadLockGuard guard(moduleMapLock);
  const ModuleMap::const_iterator found = modules.find(moduleName);
  return found == modules.end() ? boost::shared_ptr<VQModuleCore>() : found->second;
}

boost::shared_ptr<VQModuleCore> VQBrokerImpl::getModuleByName(const std::string& moduleName) const {
  return findModule(moduleName);
}

int VQBrokerImpl::getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list) const {
  if (!list) return 0;
  VQReadLockGuard guard(moduleMapLock);
  for (const auto& entry : modules) list->push_back(*entry.second->getModuleInfo());
  return 0;
}

int VQBrokerImpl::exploreToGetModuleByName(const std::string& moduleName, bool searchUp,
                                           bool searchDown,
                                           const std::string& dontLookIntoBrokerName, bool loadLib,
                                           boost::shared_ptr<VQModuleInfo> description) {
  if (!description) return -1;
  {
    VQReadLockGuard guard(moduleMapLock);
    const ModuleMap::const_iterator found = modules.find(moduleName);
    if (found != modules.end()) {
      *description = *found->second->getModuleInfo();
      description->ip = ip;
      return 0;
    }
  }
  if (searchDown && searchChildren(moduleName, dontLookIntoBrokerName, loadLib, description) == 0) {
    return 0;
  }
  if (searchUp) searchParent(moduleName, loadLib, description);
  return description->name.empty() ? -1 : 0;
}

int VQBrokerImpl::getLocalModuleInfo(const std::string& moduleName,
                                     boost::shared_ptr<VQModuleInfo> description) {
  if (!description) return -1;
  description->name.clear();
  return exploreToGetModuleByName(moduleName, false, false, std::string(), false, description);
}

int VQBrokerImpl::getModuleInfoByName(const std::string& moduleName, bool loadLib,
                                      boost::shared_ptr<VQModuleInfo> description) {
  if (!description) return -1;
  description->name.clear();
  exploreToGetModuleByName(moduleName, false, true, std::string(), loadLib, description);
  // Asked with loadLib, the parent's answer replaces one found below.
  if (description->name.empty() || loadLib) searchParent(moduleName, loadLib, description);
  return description->name.empty() ? -1 : 0;
}

boost::shared_ptr<VQProxy> VQBrokerImpl::getProxy(const std::string& moduleName, int options) {
  {
    VQReadLockGuard guard(proxyCacheLock);
    const ProxyCache::const_iterator found = proxyCache.find(moduleName);
    if (found != proxyCache.end() && found->second) return found->second;
  }
  // Made outside the lock: a proxy's construction searches the module map
  // (and, with a network, the children), whose locks come before this one.
  const boost::shared_ptr<VQProxy> proxy =
      boost::make_shared<VQProxy>(getBroker(), moduleName, options, runtimeTimeout(kClientTimeout));
  boost::shared_ptr<VQProxy> replaced;
  VQWriteLockGuard guard(proxyCacheLock);
  replaced.swap(proxyCache[moduleName]);
  proxyCache[moduleName] = proxy;
  return proxy;
}

VQValue VQBrokerImpl::callCached(const std::string& moduleName, const std::string& methodName,
                                 const VQValue& arguments) {
  const boost::shared_ptr<VQProxy> proxy = getProxy(moduleName, 0);
  try {
    return proxy->genericCall(methodName, arguments);
  } catch (const VQError&) {
    // A child that went away during the call took its proxy out of the
    // cache: the next broker that hosts the module gets the call, once.
    if (proxy->isLocal() || isCached(moduleName, proxy)) throw;
  }
  return getProxy(moduleName, 0)->genericCall(methodName, arguments);
}

bool VQBrokerImpl::isCached(const std::string& moduleName,
                            const boost::shared_ptr<VQProxy>& proxy) const {
  VQReadLockGuard guard(proxyCacheLock);
  const ProxyCache::const_iterator found = proxyCache.find(moduleName);
  return found != proxyCache.end() && found->second == proxy;
}

int VQBrokerImpl::removeProxy(const std::string& moduleName) {
  boost::shared_ptr<VQProxy> removed;
  VQWriteLockGuard guard(proxyCacheLock);
  const ProxyCache::iterator found = proxyCache.find(moduleName);
  if (found != proxyCache.end()) {
    removed.swap(found->second);
    proxyCache.erase(found);
  }
  return 1;
}

int VQBrokerImpl::unregisterModuleReference(const std::string& moduleName) {
  removeProxy(moduleName);
  if (hasParent || moduleName == VQMemoryProxy::kModuleName ||
      !findModule(VQMemoryProxy::kModuleName))
    return 0;
  try {
    getMemoryProxy()->unregisterModuleReference(moduleName);
  } catch (const VQError&) {
    // The memory module's bookkeeping is its own; the broker has forgotten
    // the module whatever it answers.
  }
  return 0;
}

boost::shared_ptr<VQBroker> VQBrokerImpl::getBroker() const {
  return ownerBroker->weak_from_this().lock();
}

boost::shared_ptr<VQModuleInfo> VQBrokerImpl::getModuleInfo() const { return ownRecord; }

int VQBrokerImpl::getBrokerInfo(VQModuleInfo& info) const {
  info = *ownRecord;
  return 0;
}

int VQBrokerImpl::getInfo(const std::string& moduleName, VQModuleInfo& info) const {
  if (const boost::shared_ptr<VQModuleCore> module = findModule(moduleName)) {
    info = *module->getModuleInfo();
  } else if (!hasParent && moduleName == name) {
    info = *ownRecord;
  }
  return 0;
}

int VQBrokerImpl::getMethodList(const std::string& moduleName,
                                std::vector<std::string>& methods) const {
  if (const boost::shared_ptr<VQModuleCore> module = findModule(moduleName)) {
    methods = module->getMethodList();
  }
  return 0;
}

int VQBrokerImpl::version(std::string& text) const {
  text.clear();
  return 0;
}

std::string VQBrokerImpl::getName() const { return name; }
std::string VQBrokerImpl::getIP() const { return ip; }
void VQBrokerImpl::setIP(const std::string& newIp) { ip = newIp; }
int VQBrokerImpl::getPort() const { return port; }
std::string VQBrokerImpl::getParentIP() const {
  return parentRecord ? parentRecord->ip : std::string();
}
bool VQBrokerImpl::isStopped() const { return stopped; }

void VQBrokerImpl::waitForShutdown() const {
  // A shutdown holds the mutex from before it sets the stopped flag to its end.
  VQLockGuard guard(shutdownMutex);
}

boost::shared_ptr<VQTaskMonitor> VQBrokerImpl::getTaskMonitor() const { return taskMonitor; }

bool VQBrokerImpl::enqueueTask(boost::shared_ptr<VQTask> task) {
  const boost::shared_ptr<VQThreadPool> pool = boost::atomic_load(&threadPool);
  return pool && pool->enqueue(std::move(task));
}

int VQBrokerImpl::nextTaskId(int lastId) { return (lastId >= kLastTaskId ? 0 : lastId) + 2; }

boost::shared_ptr<detail::VQTaskInfo> VQBrokerImpl::newTaskRecord(const std::string& moduleName,
                                                                  const std::string& methodName) {
  const boost::shared_ptr<detail::VQTaskInfo> task = boost::make_shared<detail::VQTaskInfo>();
  task->moduleName = moduleName;
  task->methodName = methodName;
  VQLockGuard guard(taskIdMutex);
  taskIdCounter = nextTaskId(taskIdCounter);
  task->id = taskIdCounter;
  return task;
}

}  // namespace VQ

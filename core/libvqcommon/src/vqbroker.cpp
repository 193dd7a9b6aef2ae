/*
 * Builds brokers and passes their public calls on to a VQBrokerImpl, which holds the state and
 * does the work. createBroker runs the sequence: construct, init, enter the manager's list, launch
 * the network, add a further network module if asked. Shutdown can come from the caller, a failed
 * launch or the destructor, and only the first one takes effect.
 */
#include <vqcommon/vqbroker.hxx>

#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>

#include <boost/make_shared.hpp>

namespace VQ {

namespace {

void warnAboutPath() {
  for (const char* line : {"Calling the broker constructor with a non-empty path, is deprecated",
                           "it will not be taken into account, please use ko::path."}) {
    VQ_LOG(ko::log::warning, VQBrokerImpl::kLogCategory, "VQ::VQBroker::createBroker") << line;
  }
}

}  // namespace

VQBroker::VQBroker() : impl(new VQBrokerImpl(this, std::string())) {}

// The broker's weak pointer can no longer be locked here, so this shutdown skips the removal from
// the manager's list.
VQBroker::~VQBroker() {
  impl->shutdown();
  impl.reset();
}

boost::shared_ptr<VQBroker> VQBroker::createBroker(const std::string& name, const std::string& ip,
                                                   int port, const std::string& parentIp,
                                                   int parentPort, int flags,
                                                   const std::string& path, bool launch) {
  if (!path.empty()) warnAboutPath();
  // A shared pointer must own the broker before init, which gives the task monitor a weak pointer
  // to it.
  boost::shared_ptr<VQBroker> broker(new VQBroker());
  // A failed init stops whatever it had started; the broker is then dropped.
  broker->impl->init(name, ip, port, parentIp, parentPort, flags);

  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
  manager->addBroker(broker);
  broker->setBrokerManager(manager);
  if (launch) {
    try {
      broker->impl->launchNetwork((flags & kNoHeartBeat) == 0);
    } catch (...) {
      // Stops the modules and the pool and takes the broker off the manager's list before the
      // caller sees the exception.
      broker->shutdown();
      throw;
    }
  }
  if (flags & kExtraNetwork) {
    // Takes the place of the network module of the same name.
    const boost::shared_ptr<VQNetwork> extra = boost::make_shared<VQNetwork>(broker);
    extra->registerWithBroker();
    extra->init();
  }
  return broker;
}

void VQBroker::shutdown() { impl->shutdown(); }
int VQBroker::getPort() const { return impl->getPort(); }
bool VQBroker::isStopped() const { return impl->isStopped(); }
std::string VQBroker::getName() const { return impl->getName(); }
std::string VQBroker::getIP() const { return impl->getIP(); }
std::string VQBroker::getParentIP() const { return impl->getParentIP(); }

boost::shared_ptr<VQModuleCore> VQBroker::getModuleByName(const std::string& name) const {
  return impl->getModuleByName(name);
}

void VQBroker::registerModule(boost::shared_ptr<VQModuleCore> module) {
  impl->registerModule(std::move(module));
}

// Matched by the address of the module's own record, not by name, so a copy of the record removes
// nothing.
void VQBroker::unregisterModule(const VQModuleInfo& module) { impl->unregisterModule(module); }

void VQBroker::getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> modules) const {
  impl->getModuleList(std::move(modules));
}

// The options count only while the name has no cached proxy; later calls get the cached one
// whatever they pass.
boost::shared_ptr<VQProxy> VQBroker::getProxy(const std::string& moduleName, int options) {
  return impl->getProxy(moduleName, options);
}

boost::shared_ptr<VQTaskMonitor> VQBroker::getTaskMonitor() const { return impl->getTaskMonitor(); }

// Ids step by two, and once the limit is reached the next is 0 + 2 = 2. The caller still has to
// add the record to the monitor.
boost::shared_ptr<detail::VQTaskInfo> VQBroker::newTaskRecord(const std::string& moduleName,
                                                              const std::string& methodName) {
  return impl->newTaskRecord(moduleName, methodName);
}

// False means the task was not queued: there is no pool yet, as before init, or it refused.
bool VQBroker::enqueueTask(boost::shared_ptr<VQTask> task) {
  return impl->enqueueTask(std::move(task));
}

std::string VQBroker::getHttpPage(const std::string& requestPath) {
  return impl->getHttpPage(requestPath);
}

void VQBroker::setBrokerManager(boost::shared_ptr<VQBrokerManager> manager) {
  brokerManager = manager;
}

void VQBroker::getBrokerList(std::vector<VQModuleInfo>& brokers) const {
  impl->getBrokerList(brokers);
}

int VQBroker::getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> modules) {
  return impl->getGlobalModuleList(std::move(modules));
}

boost::shared_ptr<VQLoggerProxy> VQBroker::getLoggerProxy() { return impl->getLoggerProxy(); }

VQBrokerImpl& VQBroker::getImpl() const { return *impl; }

}  // namespace VQ

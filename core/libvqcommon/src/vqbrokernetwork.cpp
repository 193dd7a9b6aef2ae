// The network side of a broker: its launch (network module, port, parent
// link, server) and its leaving the parent at shutdown.

#include <vqcommon/vqbrokerimpl.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokerproxy.hxx>
#include <vqcommon/vqbrokertask.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqthread/vqdurations.hxx>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <unistd.h>

namespace VQ {

namespace {

const int kSearchAttempts = 20;

// Processes that start together find the same free port, and all but one
// lose it at the bind; each goes on a few ports further of its own, so that
// they do not meet again at every port above it.
int searchStride() {
  static thread_local std::minstd_rand strides(
      static_cast<unsigned>(::getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return static_cast<int>(strides() % 16);
}

}  // namespace

void VQBrokerImpl::launchNetwork(bool useHeartBeat) {
  networkModule = createNetwork(getBroker());
  const bool searched = port == 0;
  if (searched) usePort(networkModule->findFreePort(ip, kFirstSearchedPort));
  try {
    configureClient(parentRecord->ip, parentRecord->port);
  } catch (const VQError&) {
    networkModule->exit();
    networkModule.reset();
    throw;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      startServer();
      break;
    } catch (const VQError&) {
      // A searched port can be taken by another process between the search
      // and the bind; the search then goes on above it. A given port is not
      // moved.
      if (searched && attempt < kSearchAttempts && port < 65535) {
        usePort(networkModule->findFreePort(ip, std::min(65535, port + 1 + searchStride())));
        continue;
      }
      VQ_LOG(ko::log::error, kLogCategory, "VQ::VQBrokerImpl::launchNetwork")
          << "Connection failed ! Port " << port
          << " is already in use. Are you already running ZebKo? Stop the program that holds "
             "it, or give this broker another port (0 searches a free one from 54010).";
      throw;
    }
  }
  std::this_thread::sleep_for(kListeningPause);
  if (hasParent) {
    if (networkModule)
      networkModule->registerClient(parentRecord->ip, parentRecord->port, useHeartBeat);
  } else {
    VQ_LOG(ko::log::info, kLogCategory, "VQ::VQBrokerImpl::launchNetwork")
        << "ZEBko is listening on " << ip << ":" << port;
  }
}

void VQBrokerImpl::usePort(int searchedPort) {
  port = searchedPort;
  ownRecord->port = port;
  // The network module's record was made before the search.
  if (networkModule) networkModule->getModuleInfo()->port = port;
}

boost::shared_ptr<VQNetwork> VQBrokerImpl::createNetwork(boost::shared_ptr<VQBroker> broker) {
  const boost::shared_ptr<VQNetwork> module = boost::make_shared<VQNetwork>(broker);
  module->registerWithBroker();
  module->init();
  return module;
}

void VQBrokerImpl::configureClient(const std::string& parentIp, int parentPort) {
  if (!hasParent) return;
  parentRecord->ip = parentIp;
  parentRecord->port = parentPort;
  const std::string url = endPointUrl(parentIp, parentPort);
  // A broker with a parent must be given its own address at creation.
  if (ip.empty()) VQ_THROW(kModuleName, "Connect to parent", "Timeout");
  // The searches and lists that go up the tree call the parent through it.
  const boost::shared_ptr<VQBrokerProxy> parentProxy =
      boost::make_shared<VQBrokerProxy>(getBroker(), parentIp, parentPort);
  parentRecord->setBrokerProxy(parentProxy);
  try {
    if (!networkModule) {
      networkModule = boost::dynamic_pointer_cast<VQNetwork>(findModule(kNetworkModuleName));
      if (!networkModule) VQ_THROW(kModuleName, "configureClient", "No network");
    }
    parentProxy->setConnection(networkModule->createConnection(
        boost::make_shared<VQModuleInfo>(static_cast<const VQModuleInfo&>(*parentRecord)), url,
        runtimeTimeout(kClientTimeout)));
  } catch (const VQError& e) {
    VQ_LOG(ko::log::error, kLogCategory, "VQ::VQBrokerImpl::configureClient")
        << "configureClient: Cannot create network structure " << e.what();
  }
  // Without a connection this request fails, and its error reaches the caller.
  const boost::shared_ptr<VQModuleInfo> parent = boost::make_shared<VQModuleInfo>();
  parentProxy->getBrokerInfo(parent);
  parentRecord->name = parent->name;
}

void VQBrokerImpl::startServer() {
  networkModule->newServer(ip, port);
  enqueueTask(BrokerTask::create(getBroker()));
}

boost::shared_ptr<VQNetwork> VQBrokerImpl::getNetwork() const {
  // Let go of by the shutdown while pages and peers may still ask.
  return boost::atomic_load(&networkModule);
}

void VQBrokerImpl::leaveParent() {
  if (!hasParent) return;
  const boost::shared_ptr<VQBrokerProxy> parent = getParentBrokerProxy();
  if (!parent) return;
  // The parent may be gone already; leaving it must not stop the shutdown.
  try {
    parent->unregisterBroker(ownRecord);
  } catch (const std::exception& e) {
    VQ_LOG(ko::log::error, kLogCategory) << "unregisterBroker: " << e.what();
  }
}

}  // namespace VQ

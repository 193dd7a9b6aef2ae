// The network module's side of the broker tree: a child registers with its
// parent and beats once a second; a parent stamps its children's beats and
// checks them every second while it has children; a broker can leave its
// parent and come back on a new port.

#include <vqcommon/vqnetwork.hxx>

#include "vqsoapcall.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqmoduleinfosoap.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/vqnetworkerror.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqthread/vqconditionmanager.hxx>
#include <vqthread/vqdurations.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqtrylockguard.hxx>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>

namespace VQ {

namespace {

using detail::kNotInitialized;
// The heartbeat's proxy asks the parent's search (4) for the parent's own
// network module.
const int kHeartBeatProxyOptions = 6;
const int kFailuresToLoseParent = 3;
const int kReconnectFirstPort = 9559;

const std::chrono::milliseconds kLoopEndPause(100);
// How long the operations that wait for the heartbeat loop wait at most: one
// beat may take a whole client time-out, then the pause after it.
const std::chrono::milliseconds kHeartBeatWait(kClientTimeout + std::chrono::seconds(3));
const std::chrono::milliseconds kPollStep(20);

// Sleeps `duration`, or less once `goOn` turns false; false then.
bool pauseWhile(std::chrono::milliseconds duration, const std::function<bool()>& goOn) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (goOn()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPollStep, end - now));
  }
  return false;
}

// Waits at most `bound` for `done`; whether it came.
bool waitAtMost(std::chrono::milliseconds bound, const std::function<bool()>& done) {
  return !pauseWhile(bound, [&] { return !done(); }) || done();
}

}  // namespace

boost::shared_ptr<VQModuleInfo> VQNetwork::learnOwnAddress() {
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  const boost::shared_ptr<VQModuleInfo> own =
      boost::make_shared<VQModuleInfo>(*broker->getImpl().getModuleInfo());
  std::string seenAs;
  sendBackIP(clientConnection, seenAs);
  own->ip = seenAs;
  clientConnection->getModuleInfo()->ip = seenAs;
  broker->getImpl().setIP(seenAs);
  return own;
}

void VQNetwork::registerClient(const std::string& ip, const int& port, const bool& useHeartBeat) {
  loopExit = false;
  registerBroker(clientConnection, learnOwnAddress());

  const boost::shared_ptr<VQModuleInfo> parent = boost::make_shared<VQModuleInfo>();
  parent->name = kNetworkModuleName;
  parent->ip = ip;
  parent->port = port;
  const boost::shared_ptr<VQConnection> connection =
      asConnection(createConnection(parent, endPointUrl(ip, port), runtimeTimeout(kClientTimeout)));
  boost::atomic_store(&parentConnection, connection);

  parentLost = false;
  if (!useHeartBeat) return;
  // The loop of an earlier link ends: one loop beats at a time.
  ++heartBeatGeneration;
  try {
    getParentBroker()->getProxy(kNetworkModuleName, 0)->pCall("runHeartBeat");
  } catch (const std::exception&) {
    // Without a heartbeat the broker still works; it only goes unnoticed
    // when the parent is lost.
  }
}

void VQNetwork::registerBroker(const boost::shared_ptr<VQValue>& value,
                               const boost::shared_ptr<VQModuleInfo>& record) {
  VQLockGuard guard(clientLock);
  const boost::shared_ptr<VQConnection> connection = asConnection(value);
  if (!connection || !connection->getSoap() || !record) {
    VQ_THROW(kNetworkModuleName, "registerBroker", kNotInitialized);
  }
  const std::string endPoint = connection->getEndPoint();
  {
    detail::CallData call(connection->getSoap());
    vq__VQModuleInfo request;
    toSoapModuleInfo(*record, request);
    int unused = 0;
    if (soap_call_vqbroker__registerBroker(call.soap(), endPoint.c_str(), "", request, unused) !=
        SOAP_OK) {
      VQ_THROW(kNetworkModuleName, "registerBroker", "cannot register broker to " + endPoint);
    }
  }
  VQ_LOG(ko::log::info, kLogCategory, "VQ::VQNetwork::registerBroker")
      << getParentBroker()->getName() << " is listening on " << record->ip << ":" << record->port;
}

int VQNetwork::runHeartBeat() {
  const int taskId = getCurrentTaskId();
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  VQBrokerImpl& impl = broker->getImpl();
  const boost::shared_ptr<VQTaskMonitor> monitor = impl.getTaskMonitor();
  const auto makeProxy = [&] {
    return boost::make_shared<VQProxy>(broker, kNetworkModuleName, kHeartBeatProxyOptions,
                                       runtimeTimeout(kClientTimeout));
  };
  // The parent's search answers with the parent's own network module. A
  // parent that does not answer it (killed, or held) leaves the answer this
  // broker found at home: its own module, which knows no child of this
  // name, so every beat would fail there, whatever the parent does later.
  // Such a proxy is made again before the next beat.
  const auto reachesParent = [this](const VQProxy& proxy) {
    const boost::shared_ptr<VQConnection> link = boost::atomic_load(&parentConnection);
    const boost::shared_ptr<VQModuleInfo> target = proxy.getModuleInfo();
    return link && link->getModuleInfo() && target && target->port == link->getModuleInfo()->port;
  };
  boost::shared_ptr<VQProxy> parent = makeProxy();
  const std::string name = impl.getModuleInfo()->name;
  const int generation = heartBeatGeneration;
  const auto goesOn = [&] {
    return !loopExit && !broker->isStopped() && !isExiting() && generation == heartBeatGeneration &&
           !(taskId != -1 && monitor->isStopRequested(taskId));
  };
  while (goesOn()) {
    const auto started = std::chrono::steady_clock::now();
    bool beaten = false;
    try {
      // A lost parent may come back (restarted where it was): it knows this
      // broker again once it has registered.
      if (parentLost) {
        registerBroker(clientConnection, learnOwnAddress());
        parentLost = false;
      }
      if (!reachesParent(*parent)) parent = makeProxy();
      if (reachesParent(*parent)) {
        parent->call<int, std::string>("heartBeat", name);
        beaten = true;
      }
    } catch (const std::exception&) {
      // A failed beat only counts.
    }
    const std::uint32_t took =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    if (took > longestHeartBeatCallTime) longestHeartBeatCallTime = took;
    if (beaten) {
      heartBeatFailures = 0;
      heartBeatRunning = true;
      conditionManager->signalCondition(kFirstBeatCondition);
    } else if (++heartBeatFailures >= kFailuresToLoseParent && !parentLost) {
      emitProcessSignals();
      // Only the loss of a real parent ends the process, and only where the
      // broker was not made to outlive it.
      if (impl.hasParentBroker() && !impl.getModuleInfo()->keepAlive) {
        VQ_LOG(ko::log::error, kLogCategory, "VQ::VQNetwork::runHeartBeat")
            << name << " cannot ping server";
        VQ_LOG(ko::log::info, kLogCategory, "VQ::VQNetwork::runHeartBeat") << name << " exit";
        std::exit(0);
      }
      // The broker goes on alone and keeps trying its parent at the
      // heartbeat's pace. The line comes once the broker says so everywhere
      // (its page names no parent from then on).
      parentLost = true;
      heartBeatRunning = false;
      VQ_LOG(ko::log::info, kLogCategory, "VQ::VQNetwork::runHeartBeat") << name << " server lost";
    }
    pauseWhile(kHeartBeatPeriod, goesOn);
  }
  heartBeatRunning = false;
  std::this_thread::sleep_for(kLoopEndPause);
  conditionManager->signalCondition(kHeartBeatCondition);
  conditionManager->signalCondition(kFirstBeatCondition);
  return 1;
}

bool VQNetwork::hasLostParent() const { return parentLost; }

int VQNetwork::heartBeat(const std::string& brokerName) {
  getParentBroker()->getImpl().getConnectionInformation(brokerName)->stampBeat();
  return 0;
}

void VQNetwork::runHeartBeatCheck() {
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  VQBrokerImpl& impl = broker->getImpl();
  const auto goesOn = [&] {
    return !broker->isStopped() && !isExiting() && impl.getChildBrokerCount() > 0;
  };
  for (;;) {
    {
      bool busy = false;
      VQTryLockGuard guard(heartBeatCheckLock, busy);
      if (busy) return;
      if (pauseWhile(kHeartBeatFirstCheck, goesOn)) {
        do {
          impl.checkHeartBeat(*this);
        } while (pauseWhile(kHeartBeatCheckPeriod, goesOn));
      }
    }
    // A child that registered while this loop was ending found the lock
    // taken and started none: the loop goes on for it.
    if (!goesOn()) return;
  }
}

void VQNetwork::createClient(const std::string& /*endPoint*/) {
  // Queries on the old context run under the client lock: it is replaced
  // between two of them.
  VQLockGuard guard(clientLock);
  clientConnection->setSoap(newClientContext(false, kClientTimeout));
}

void VQNetwork::disconnectBroker() {
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  VQBrokerImpl& impl = broker->getImpl();
  for (const char* parentName : {"ZebKo", "ZEBko"}) impl.removeProxiesOfBroker(parentName, false);
  impl.resetParentBrokerProxy();
  loopExit = true;
  ++heartBeatGeneration;
  VQ_LOG(ko::log::info, kLogCategory, "VQ::VQNetwork::disconnectBroker") << "Broker stopping";
  // The loop's own end is what is waited for, not a signal that may come
  // before the wait starts.
  if (heartBeatRunning) waitAtMost(kHeartBeatWait, [this] { return !heartBeatRunning; });
  VQBrokerManager::getInstance()->eraseBroker(broker);
}

bool VQNetwork::reconnectBroker(const std::string& parentIp, const int& parentPort,
                                const bool& heartBeat) {
  // Its own lock, not the server lock: newServer below takes that one.
  VQLockGuard guard(reconnectLock);
  // A loop still trying the old parent must not register with the new one.
  ++heartBeatGeneration;
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  VQBrokerImpl& impl = broker->getImpl();
  impl.setPort(findFreePort(impl.getIP(), kReconnectFirstPort));
  createClient(std::string());
  VQ_LOG(ko::log::info, kLogCategory, "VQ::VQNetwork::reconnectBroker")
      << "reconnectBroker: IP: " << parentIp << " port: " << parentPort;
  VQBrokerManager::getInstance()->addBroker(broker);
  const std::string parentUrl = endPointUrl(parentIp, parentPort);
  clientConnection->setEndPoint(parentUrl);
  impl.setIP(std::string());
  learnOwnAddress();
  configureClient(parentUrl, parentIp, parentPort);
  impl.configureClient(parentIp, parentPort);
  loopExit = false;
  newServer(impl.getIP(), impl.getPort());
  broker->getProxy(kNetworkModuleName, 0)->pCall("listenRequest");
  std::this_thread::sleep_for(kListeningPause);
  VQ_LOG(ko::log::info, kLogCategory, "VQ::VQNetwork::reconnectBroker")
      << "reconnectBroker: registerClient";
  registerClient(parentIp, parentPort, heartBeat);
  // Without a heartbeat nothing beats: the registration was the reconnection.
  if (!heartBeat) return true;
  if (!waitAtMost(kHeartBeatWait, [this] { return heartBeatRunning.load(); })) {
    VQ_THROW_NETWORK(kNetworkModuleName, "reconnectBroker", "Cannot reconnect to server");
  }
  return true;
}

}  // namespace VQ

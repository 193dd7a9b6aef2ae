#include <vqcommon/vqbrokerinfo.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerproxy.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/writeline.hxx>
#include <vqthread/vqdurations.hxx>

#include <boost/make_shared.hpp>

#include <chrono>

namespace VQ {

namespace {

const std::int64_t kMicroseconds = 1000000;

}  // namespace

std::int64_t VQConnectionInformation::now() {
  // The steady clock does not jump when the system time is set, so differences between two values
  // stay valid; a single value is no date.
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void VQConnectionInformation::stampBeat() {
  lastBeat = now();
  hasBeaten = true;
}

VQConnectionInformation::Check VQConnectionInformation::check(std::int64_t silence) {
  const std::int64_t checked = now();
  lastCheck = checked;
  Check result;
  // Both times are cut to whole seconds before the subtraction: a beat at 1900000 and a check at
  // 2100000 give 1, though 0.2 seconds passed.
  result.silentSeconds = checked / kMicroseconds - lastBeat / kMicroseconds;
  // Silence equal to the limit is not a miss: with a limit of 5, the count rises from 6 on.
  result.missed = result.silentSeconds > silence ? ++missed : missed.load();
  return result;
}

VQBrokerInfo::VQBrokerInfo(boost::shared_ptr<VQBroker> /*broker*/,
                           boost::shared_ptr<VQModuleInfo> record) {
  if (record) {
    name = record->name;
    architecture = record->architecture;
    ip = record->ip;
    port = record->port;
    processId = record->processId;
    keepAlive = record->keepAlive;
  }
  // Set even when the record is null or describes a plain module.
  isABroker = true;
}

VQBrokerInfo::~VQBrokerInfo() = default;

boost::shared_ptr<VQConnectionInformation> VQBrokerInfo::getConnectionInformation() const {
  return connectionInformation;
}

boost::shared_ptr<VQBrokerProxy> VQBrokerInfo::getBrokerProxy() const {
  // Pairs with the atomic store in setBrokerProxy; a caller's copy keeps a replaced proxy alive.
  return boost::atomic_load(&brokerProxy);
}

void VQBrokerInfo::setBrokerProxy(boost::shared_ptr<VQBrokerProxy> proxy) {
  boost::atomic_store(&brokerProxy, std::move(proxy));
}

VQBrokerInfoRPC::VQBrokerInfoRPC(boost::shared_ptr<VQBroker> broker,
                                 boost::shared_ptr<VQModuleInfo> record)
    : VQBrokerInfo(broker, record) {
  kind = 1;
  connectionInformation = boost::make_shared<VQConnectionInformation>();
  const boost::shared_ptr<VQBrokerProxy> proxy =
      boost::make_shared<VQBrokerProxy>(broker, ip, port);
  setBrokerProxy(proxy);
  try {
    const boost::shared_ptr<VQNetwork> network =
        broker ? boost::dynamic_pointer_cast<VQNetwork>(broker->getModuleByName(kNetworkModuleName))
               : boost::shared_ptr<VQNetwork>();
    if (network) {
      // The connection's record is a copy: the child's record here is read
      // while the connection may rewrite its own.
      proxy->setConnection(network->createConnection(boost::make_shared<VQModuleInfo>(*this),
                                                     endPointUrl(ip, port),
                                                     runtimeTimeout(kClientTimeout)));
    }
  } catch (...) {
    // The child is recorded all the same; calls to it then fail.
    writeLine("cannot create network structure");
  }
}

VQBrokerInfoRPC::~VQBrokerInfoRPC() = default;

}  // namespace VQ

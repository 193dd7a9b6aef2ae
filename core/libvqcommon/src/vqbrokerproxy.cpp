#include <vqcommon/vqbrokerproxy.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqthread/vqmutex.hxx>

namespace VQ {
namespace {

const char kLogCategory[] = "core.common.broker.proxy";

// These names spell out the argument types of the bound calls, which are given explicitly and not
// deduced. The connection travels as a plain VQValue.
typedef boost::shared_ptr<VQValue> Connection;
typedef boost::shared_ptr<VQModuleInfo> Record;
typedef boost::shared_ptr<std::vector<VQModuleInfo>> RecordList;

// Runs `forward`, reporting nothing that it raises: the callers of these
// operations go on whatever the other broker answers.
template <class Forward>
int quietly(Forward forward) {
  // The result is 0 after a failure too, so a caller can judge success only by what was filled
  // into its record or list.
  try {
    forward();
  } catch (...) {
  }
  return 0;
}

}  // namespace

// The owner is held weakly, as the lock() in getParentBroker shows: a proxy kept in a broker's own
// records would otherwise keep that broker alive in a cycle.
VQBrokerProxy::VQBrokerProxy(boost::shared_ptr<VQBroker> owner, const std::string& ip, int port)
    : lock(VQMutex::create()), broker(owner) {
  const std::string endPoint = endPointUrl(ip, port);
  try {
    // Runs on every construction, before any connection is set, and goes through the owner's
    // network module.
    owner->getProxy(kNetworkModuleName)
        ->callVoid<std::string, std::string, int>("configureClient", endPoint, ip, port);
  } catch (...) {
    // The broker goes on without its client side pointed at that broker.
  }
}

VQBrokerProxy::~VQBrokerProxy() = default;

void VQBrokerProxy::setConnection(boost::shared_ptr<VQValue> value) {
  // Takes over the caller's reference; a connection set earlier is released here if nobody else
  // holds it.
  connection = std::move(value);
}

int VQBrokerProxy::registerBroker() {
  VQ_THROW("core.common.broker.proxy", "registerBroker", "unimplemented");
}

boost::shared_ptr<VQBroker> VQBrokerProxy::getParentBroker() const {
  // Returns the broker that owns this proxy, not its parent in the tree. The shared pointer keeps
  // the owner alive until the caller's call is finished; an owner already gone raises an error.
  const boost::shared_ptr<VQBroker> owner = broker.lock();
  if (!owner) VQ_THROW("ThreadedRemoteExecution", "getParentBroker", "module does not exist");
  return owner;
}

int VQBrokerProxy::unregisterBroker(boost::shared_ptr<VQModuleInfo> record) {
  // The owner is looked up inside the lambda, so an owner that is gone is swallowed like a failed
  // call. Capturing by reference works because quietly runs the lambda before it returns.
  return quietly([&] {
    getParentBroker()
        ->getProxy(kNetworkModuleName)
        ->callVoid<Connection, Record>("unregisterBroker", connection, record);
  });
}

int VQBrokerProxy::getBrokerInfo(boost::shared_ptr<VQModuleInfo> record) {
  // Errors are let through on purpose of use: VQBrokerImpl::configureClient counts on this call
  // failing when the parent has no connection, and reads the name from the record afterwards.
  getParentBroker()
      ->getProxy(kNetworkModuleName)
      ->callVoid<Connection, Record>("getBrokerInfo", connection, record);
  return 0;
}

int VQBrokerProxy::getInfo(const std::string& moduleName, boost::shared_ptr<VQModuleInfo> record) {
  return quietly([&] {
    getParentBroker()
        ->getProxy(kNetworkModuleName)
        ->callVoid<Connection, std::string, Record>("getInfo", connection, moduleName, record);
  });
}

int VQBrokerProxy::exploreToGetModuleByName(const std::string& moduleName, bool searchUp,
                                            bool searchDown,
                                            const std::string& dontLookIntoBrokerName, bool loadLib,
                                            boost::shared_ptr<VQModuleInfo> record) {
  // Not through a proxy: the search takes more parameters than a bound
  // method can.
  const boost::shared_ptr<VQNetwork> network = boost::dynamic_pointer_cast<VQNetwork>(
      getParentBroker()->getModuleByName(kNetworkModuleName));
  // The cast gives null when the module is absent or is no VQNetwork object in this process.
  if (!network) VQ_THROW("VQBrokerProxy", "exploreToGetModuleByName", "No network");
  network->exploreToGetModuleByName(connection, moduleName, searchUp, searchDown,
                                    dontLookIntoBrokerName, loadLib, record);
  return 0;
}

int VQBrokerProxy::unregisterModuleReference(const std::string& moduleName) {
  return quietly([&] {
    getParentBroker()
        ->getProxy(kNetworkModuleName)
        ->callVoid<Connection, std::string>("unregisterModuleReference", connection, moduleName);
  });
}

int VQBrokerProxy::getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list) {
  // The network module's own result is returned here, not a fixed 0, and errors pass through.
  return getParentBroker()
      ->getProxy(kNetworkModuleName)
      ->call<int, Connection, RecordList>("getModuleList", connection, list);
}

int VQBrokerProxy::getBrokerList(boost::shared_ptr<std::vector<VQModuleInfo>> list) {
  return quietly([&] {
    getParentBroker()
        ->getProxy(kNetworkModuleName)
        ->callVoid<Connection, RecordList>("getBrokerList", connection, list);
  });
}

int VQBrokerProxy::getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list) {
  try {
    getParentBroker()
        ->getProxy(kNetworkModuleName)
        ->callVoid<Connection, RecordList>("getGlobalModuleList", connection, list);
  } catch (const VQError& e) {
    VQ_LOG(ko::log::error, kLogCategory)
        << "Exception in VQNetwork.getGlobalModuleList " << e.what() << "\n";
  } catch (...) {
    VQ_LOG(ko::log::error, kLogCategory) << "Unknown Exception in VQNetwork.getGlobalModuleList\n";
  }
  return 0;
}

int VQBrokerProxy::getRemoteMethodList(const std::string& moduleName,
                                       boost::shared_ptr<std::vector<std::string>> methods) {
  // The names arrive in the shared vector, which the caller must supply.
  return quietly([&] {
    getParentBroker()
        ->getProxy(kNetworkModuleName)
        ->callVoid<Connection, std::string, boost::shared_ptr<std::vector<std::string>>>(
            "getRemoteMethodList", connection, moduleName, methods);
  });
}

}  // namespace VQ

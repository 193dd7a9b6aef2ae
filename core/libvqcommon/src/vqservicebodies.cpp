// The 23 operations of the broker service on the broker a request is
// addressed to, and the serving of one connection with them (the dispatcher
// that calls these bodies is compiled into this library).

#include <vqthread/vqdurations.hxx>
#include <vqcommon/vqprocessrequest.hxx>

#include "vqservedconnections.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqbrokertask.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqinternalmethods.hxx>
#include <vqcommon/vqmoduleinfosoap.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqproxies/vqmemoryproxy.hxx>
#include <vqsoap/vqsoap.hxx>

#include <boost/make_shared.hpp>

#include <exception>
#include <string>
#include <vector>

namespace VQ {

namespace {

const char kServeFunction[] = "VQ::process_request::run";
// Seconds a registering child's address has to answer the call back.

// The fault detail goes out as raw XML: a requested name must not add markup.
// Only the five named entities: the caller compares the detail it reads with
// the module name, and escapeXml's per-byte references would turn a
// multi-byte name into other characters on the way.
std::string escapeDetail(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int fault(struct soap* soap, const std::string& text) {
  return soap_sender_fault(soap, text.c_str(), nullptr);
}

int fault(struct soap* soap, const std::string& text, const std::string& detail) {
  return soap_sender_fault(soap, text.c_str(), escapeDetail(detail).c_str());
}

// The broker whose ":<port>/" the request's URL names, else the first one.
boost::shared_ptr<VQBroker> servingBroker(struct soap* soap) {
  return VQBrokerManager::getInstance()->getBrokerByUrl(soap->endpoint);
}

// Runs `operation` on the serving broker; errors become sender faults with
// their text. Without a broker nothing is done and the default answer goes.
template <class Operation>
int onBroker(struct soap* soap, Operation operation) {
  try {
    const boost::shared_ptr<VQBroker> broker = servingBroker(soap);
    if (!broker) return SOAP_OK;
    return operation(broker->getImpl());
  } catch (const std::exception& error) {
    return fault(soap, error.what());
  }
}

// A record of this broker's own (a module of it, or the broker itself) goes
// out with the address the broker has now, not the one it had when the record
// was made (before the port search, a record holds port 0).
void withCurrentAddress(const VQBrokerImpl& broker, VQModuleInfo& info) {
  const bool own =
      (info.isABroker && info.name == broker.getName()) || broker.findModule(info.name);
  if (!own) return;
  info.ip = broker.getIP();
  info.port = broker.getPort();
}

void answerRecord(const VQBrokerImpl& broker, VQModuleInfo info, vq__VQModuleInfo& wire) {
  withCurrentAddress(broker, info);
  toSoapModuleInfo(info, wire);
}

void answerList(const VQBrokerImpl& broker, const std::vector<VQModuleInfo>& list,
                std::vector<vq__VQModuleInfo>& wire) {
  wire.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) answerRecord(broker, list[i], wire[i]);
}

// The network module's own link and loop methods are refused from outside.
void refuseInternal(const std::string& module, const std::string& method) {
  if (isInternalNetworkMethod(module, method)) {
    VQ_THROW(module, method, module + "::" + method + " is not callable from another process");
  }
}

// A beat keeps a child registered, so only the child itself, from the
// address it registered from, beats under its name. A name the broker does
// not know, or arguments that are not one name, go on to the method, which
// answers them with its own errors.
void refuseForeignBeat(struct soap* soap, VQBrokerImpl& broker, const std::string& module,
                       const std::string& method, const VQValue& params) {
  if (module != kNetworkModuleName || method != "heartBeat") return;
  if (params.getType() != VQValue::TypeArray || params.getSize() != 1 ||
      params[0].getType() != VQValue::TypeString)
    return;
  const std::string& name = static_cast<const TVQValueString&>(params[0]);
  const boost::shared_ptr<VQBrokerInfo> registered = broker.getChildBroker(name);
  if (!registered) return;
  std::string peer;
  if (ipToString(soap->ip, peer) != 0 || registered->ip != peer)
    VQ_THROW(module, method, name + " did not register from " + peer);
}

// The name that the broker at `ip` and `port` gives itself, or the empty text
// when it does not answer within the client time-out.
std::string brokerNameAt(const std::string& ip, int port) {
  const boost::shared_ptr<VQConnection> connection = makeConnection(
      boost::make_shared<VQModuleInfo>(), endPointUrl(ip, port), runtimeTimeout(kClientTimeout));
  std::string answer;
  struct soap* soap = connection->getSoap();
  const int status =
      soap_call_vqbroker__getBrokerName(soap, endPointUrl(ip, port).c_str(), "", answer);
  soap_destroy(soap);
  soap_end(soap);
  return status == SOAP_OK ? answer : std::string();
}

// A method call's errors are faults whose detail names the module called, so
// that the caller re-raises them under that module.
template <class Call>
int callOnBroker(struct soap* soap, const std::string& mod, Call call) {
  try {
    const boost::shared_ptr<VQBroker> broker = servingBroker(soap);
    if (!broker) return SOAP_OK;
    return call(broker->getImpl());
  } catch (const std::exception& error) {
    return fault(soap, error.what(), mod);
  }
}

}  // namespace

int serveConnection(struct soap* soap, detail::VQServingState& state, std::string* failure) {
  detail::installServingHooks(soap, state);
  try {
    return VQ::soap_serve(soap);
  } catch (const std::exception& error) {
    VQ_LOG(ko::log::error, VQNetwork::kLogCategory, kServeFunction)
        << "a served request failed: " << error.what();
    if (failure) *failure = error.what();
  } catch (...) {
    // A cancelled thread unwinds through here: that is no error to swallow.
    if (!std::current_exception()) throw;
    VQ_LOG(ko::log::error, VQNetwork::kLogCategory, kServeFunction) << "a served request failed";
  }
  return -1;
}

int vqbroker__callZebko(struct soap* soap, std::string mod, std::string meth, VQValue p,
                        vqbroker__callZebkoResponse& r) {
  return callOnBroker(soap, mod, [&](VQBrokerImpl& broker) {
    refuseInternal(mod, meth);
    refuseForeignBeat(soap, broker, mod, meth, p);
    int counter = 0;
    attachmentToValue(soap, p, counter);
    broker.methodCall(mod, meth, p, r.return_);
    VQNetwork::valueToAttachment(soap, r.return_);
    return SOAP_OK;
  });
}

int vqbroker__callZebko2(struct soap* soap, std::string mod, std::string meth, VQValue p,
                         vqbroker__callZebko2Response& r) {
  return callOnBroker(soap, mod, [&](VQBrokerImpl& broker) {
    refuseInternal(mod, meth);
    refuseForeignBeat(soap, broker, mod, meth, p);
    broker.postMethod(mod, meth, p, r.return_);
    return SOAP_OK;
  });
}

int vqbroker__pCallZebkoN(struct soap* soap, std::string, int, std::string, std::string,
                          std::string, std::string, VQValue, vqbroker__pCallZebkoNResponse& r) {
  return onBroker(soap, [&](VQBrokerImpl&) {
    r.return_ = VQValue();
    return SOAP_OK;
  });
}

int vqbroker__pCallZebko(struct soap* soap, std::string mod, std::string meth, VQValue p) {
  return callOnBroker(soap, mod, [&](VQBrokerImpl& broker) {
    refuseInternal(mod, meth);
    refuseForeignBeat(soap, broker, mod, meth, p);
    VQValue taskId;
    broker.postMethod(mod, meth, p, taskId);
    return SOAP_OK;
  });
}

int vqbroker__getModuleByName(struct soap* soap, std::string pModuleName,
                              vqbroker__getModuleByNameResponse& r) {
  try {
    const boost::shared_ptr<VQBroker> broker = servingBroker(soap);
    if (!broker) return SOAP_OK;
    VQBrokerImpl& impl = broker->getImpl();
    const boost::shared_ptr<VQModuleInfo> found =
        boost::make_shared<VQModuleInfo>(fromSoapModuleInfo(r.return_));
    // The fault's own code goes back: -1 is the runtime's end of stream, for
    // which it sends nothing, and the peer would wait for an answer.
    if (impl.getModuleInfoByName(pModuleName, false, found) != 0) {
      return fault(soap, "unable to get module by name", pModuleName);
    }
    answerRecord(impl, *found, r.return_);
    return SOAP_OK;
  } catch (const std::exception& error) {
    return fault(soap, std::string("unable to get module by name error: ") + error.what(),
                 pModuleName);
  }
}

int vqbroker__exploreToGetModuleByName(struct soap* soap, std::string pModuleName, bool pSearchUp,
                                       bool pSearchDown, std::string pDontLookIntoBrokerName,
                                       bool pLoadLib,
                                       vqbroker__exploreToGetModuleByNameResponse& r) {
  const std::string notFound =
      "unable to explore to get a module by name for: '" + pModuleName + "'";
  boost::shared_ptr<VQBroker> broker;
  try {
    broker = servingBroker(soap);
  } catch (const std::exception&) {
    // No broker at all: answered below like an empty manager.
  }
  if (!broker) return fault(soap, notFound);
  try {
    VQBrokerImpl& impl = broker->getImpl();
    const boost::shared_ptr<VQModuleInfo> found =
        boost::make_shared<VQModuleInfo>(fromSoapModuleInfo(r.return_));
    const int result = impl.exploreToGetModuleByName(pModuleName, pSearchUp, pSearchDown,
                                                     pDontLookIntoBrokerName, pLoadLib, found);
    // A failed search downwards is a fault (the runtime sends nothing for the
    // -1 it used to return); upwards, the record goes back as the search left it.
    if (result != 0 && !pSearchUp) return fault(soap, notFound);
    answerRecord(impl, *found, r.return_);
    return SOAP_OK;
  } catch (const std::exception& error) {
    return fault(soap, error.what());
  }
}

namespace {

// A list operation of the broker, answered record by record, or its fault.
template <class List>
int answerListOf(struct soap* soap, std::vector<vq__VQModuleInfo>& return_, const char* failure,
                 List list) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    const VQModuleInfoListPtr records = boost::make_shared<std::vector<VQModuleInfo>>();
    if (list(broker, records) != 0) return fault(soap, failure);
    answerList(broker, *records, return_);
    return SOAP_OK;
  });
}

}  // namespace

int vqbroker__getModuleList(struct soap* soap, std::vector<vq__VQModuleInfo>& return_) {
  return answerListOf(soap, return_, "unable to get module list",
                      [](VQBrokerImpl& broker, const VQModuleInfoListPtr& records) {
                        return broker.getModuleList(records);
                      });
}

int vqbroker__getGlobalModuleList(struct soap* soap, std::vector<vq__VQModuleInfo>& return_) {
  return answerListOf(soap, return_, "unable to get global module list",
                      [](VQBrokerImpl& broker, const VQModuleInfoListPtr& records) {
                        return broker.getGlobalModuleList(records);
                      });
}

int vqbroker__getBrokerList(struct soap* soap, std::vector<vq__VQModuleInfo>& return_) {
  return answerListOf(soap, return_, "unable to get Broker list",
                      [](VQBrokerImpl& broker, const VQModuleInfoListPtr& records) {
                        return broker.getBrokerList(*records);
                      });
}

int vqbroker__registerBroker(struct soap* soap, vq__VQModuleInfo pBrokerToRegister, int& unused) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    unused = 0;
    const VQModuleInfo child = fromSoapModuleInfo(pBrokerToRegister);
    // The parent connects back to the address a child claims: only the
    // address the request came from may be claimed.
    std::string peer;
    if (ipToString(soap->ip, peer) != 0 || child.ip != peer) {
      return fault(soap, "unable to register broker child: its record claims the address " +
                             child.ip + ", the request came from " + peer);
    }
    // Any local process can claim a name: the claimed address must answer
    // to it, and a child that still beats keeps its name.
    const boost::shared_ptr<VQBrokerInfo> holder = broker.getChildBroker(child.name);
    if (holder && (holder->ip != child.ip || holder->port != child.port) &&
        broker.childStillBeats(child.name)) {
      return fault(soap, "unable to register broker child: " + child.name + " is registered from " +
                             holder->ip + ":" + std::to_string(holder->port) + " and still beats");
    }
    const std::string answered = brokerNameAt(child.ip, child.port);
    if (answered != child.name) {
      return fault(soap, "unable to register broker child: the broker at " + child.ip + ":" +
                             std::to_string(child.port) + " does not answer to " + child.name);
    }
    // The event is raised before the registration; a broker without a
    // memory module registers the child all the same.
    try {
      const boost::shared_ptr<VQProxy> memory = broker.getProxy(VQMemoryProxy::kModuleName, 0);
      if (memory) {
        memory->callVoid<std::string, VQValue>("raiseEvent", kClientConnectedEvent,
                                               VQValue(child.name));
      }
    } catch (const std::exception&) {
    }
    broker.registerBroker(boost::make_shared<VQBrokerInfoRPC>(
        broker.getBroker(), boost::make_shared<VQModuleInfo>(child)));
    return SOAP_OK;
  });
}

int vqbroker__unregisterBroker(struct soap* soap, vq__VQModuleInfo pBrokerToUnregister,
                               int& unused) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    unused = 0;
    const VQModuleInfo child = fromSoapModuleInfo(pBrokerToUnregister);
    // Only the child itself, from the address it registered from, takes
    // itself off; an unknown name has nothing to take off.
    const boost::shared_ptr<VQBrokerInfo> registered = broker.getChildBroker(child.name);
    if (!registered) return SOAP_OK;
    std::string peer;
    if (ipToString(soap->ip, peer) != 0 || registered->ip != peer) {
      return fault(soap, "unable to unregister broker child: " + child.name +
                             " did not register from " + peer);
    }
    broker.unregisterBroker(child);
    return SOAP_OK;
  });
}

int vqbroker__unregisterModuleReference(struct soap* soap, std::string moduleName) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    broker.unregisterModuleReference(moduleName);
    return SOAP_OK;
  });
}

int vqbroker__getBrokerInfo(struct soap* soap, vqbroker__getBrokerInfoResponse& r) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    VQModuleInfo info;
    broker.getBrokerInfo(info);
    const int modulePointer = r.return_.modulePointer;
    answerRecord(broker, info, r.return_);
    r.return_.modulePointer = modulePointer;
    return SOAP_OK;
  });
}

int vqbroker__exit(struct soap* soap) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    // Shut down through the handle, which keeps the broker alive meanwhile.
    if (const boost::shared_ptr<VQBroker> handle = broker.getBroker()) {
      handle->shutdown();
    } else {
      broker.shutdown();
    }
    return SOAP_OK;
  });
}

int vqbroker__getMethodList(struct soap* soap, std::string pModuleName,
                            std::vector<std::string>& pMethodListName) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    if (broker.getMethodList(pModuleName, pMethodListName) != 0) {
      return fault(soap, "unable to get methods list");
    }
    return SOAP_OK;
  });
}

int vqbroker__init(struct soap* soap, std::string pBrokerName, std::string pIP, int pPort,
                   std::string pParentIP, int pParentPort, bool pKeepAlive,
                   vqbroker__initResponse&) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    if (broker.init(pBrokerName, pIP, pPort, pParentIP, pParentPort, pKeepAlive ? 1 : 0) != 0) {
      return fault(soap, "unable to init broker");
    }
    return SOAP_OK;
  });
}

int vqbroker__version(struct soap* soap, std::string& pVersion) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    if (broker.version(pVersion) != 0) return fault(soap, "unable to get methods version");
    return SOAP_OK;
  });
}

int vqbroker__sendBackIP(struct soap* soap, std::string& pIP) {
  return onBroker(soap, [&](VQBrokerImpl&) {
    if (ipToString(soap->ip, pIP) != 0) return fault(soap, "Unable to send Back IP");
    return SOAP_OK;
  });
}

int vqbroker__getBrokerName(struct soap* soap, std::string& pBrokerName) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    pBrokerName = broker.getName();
    return SOAP_OK;
  });
}

int vqbroker__getInfo(struct soap* soap, std::string pModuleName, vq__VQModuleInfo& r) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    VQModuleInfo info = fromSoapModuleInfo(r);
    if (broker.getInfo(pModuleName, info) != 0) {
      return fault(soap, "unable to get info from module");
    }
    answerRecord(broker, info, r);
    return SOAP_OK;
  });
}

int vqbroker__stopTask(struct soap* soap, int pTaskID, int& num) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    broker.getTaskMonitor()->stop(pTaskID);
    num = pTaskID;
    return SOAP_OK;
  });
}

int vqbroker__stopTaskName(struct soap* soap, std::string, int& num) {
  return onBroker(soap, [&](VQBrokerImpl&) {
    num = 0;
    return SOAP_OK;
  });
}

int vqbroker__getDebugTaskList(struct soap* soap, vqbroker__getDebugTaskListResponse& r) {
  return onBroker(soap, [&](VQBrokerImpl& broker) {
    r.return_ = broker.getTaskMonitor()->getDebugTaskList();
    return SOAP_OK;
  });
}

}  // namespace VQ

// The network module's connections and its client queries to other brokers.
// Queries of one module run one at a time under its client lock, whatever
// their connection; each sends one operation of the broker service and turns
// the answer into the caller's records.

#include <vqcommon/vqnetwork.hxx>

#include "vqsoapcall.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqmoduleinfosoap.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/vqnetworkerror.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace VQ {
namespace {

using detail::kNoAction;
using detail::kNotInitialized;

// Chooses the exception type for a missing connection or context, and nothing else. Errors raised
// later, inside a query's send step, pick their own type: getBrokerInfo passes Network here, yet
// reports an unreachable peer as a plain error.
enum class ErrorClass { Network, Plain };

// Both branches throw, and the attribute tells the compiler that runQuery goes on only with a
// usable connection. The query's name goes into the error, so the caller sees which operation was
// refused.
[[noreturn]] void throwNotInitialized(const char* query, ErrorClass errorClass) {
  if (errorClass == ErrorClass::Network)
    VQ_THROW_NETWORK(kNetworkModuleName, query, kNotInitialized);
  VQ_THROW(kNetworkModuleName, query, kNotInitialized);
}

// The common course of a query: under the module's client lock, the
// connection the caller handed (or the query's "connection not initialized"
// error), then `send` with the connection's context and endpoint; the call's
// data is released on every path.
template <class Send>
int runQuery(const boost::shared_ptr<VQMutex>& clientLock, const boost::shared_ptr<VQValue>& value,
             const char* query, ErrorClass errorClass, Send send) {
  VQLockGuard guard(clientLock);
  const boost::shared_ptr<VQConnection> connection = asConnection(value);
  if (!connection || !connection->getSoap()) throwNotInitialized(query, errorClass);
  const std::string endPoint = connection->getEndPoint();
  detail::CallData call(connection->getSoap());
  return detail::retriedOnClosedConnection(
      call.soap(), [&] { return send(call.soap(), endPoint.c_str(), *connection); });
}

// An output the caller must hand over; an in-process caller that passes none
// made a programming error, which is reported rather than followed.
template <class T>
T& required(const boost::shared_ptr<T>& output, const char* query) {
  // The queries call this inside their send step, so the exception still releases the call's data
  // and then the lock. Where it is called matters: placed after the remote call, it reports a
  // missing output only once the peer has answered.
  if (!output) VQ_THROW(kNetworkModuleName, query, "no record or list to fill");
  return *output;
}

}  // namespace

// Only needs a connection, not a context, and sends nothing; the new address takes effect with the
// next query that uses the connection.
void VQNetwork::setEndPoint(const boost::shared_ptr<VQValue>& value, const std::string& ip,
                            const int& port) {
  const boost::shared_ptr<VQConnection> connection = asConnection(value);
  if (!connection) VQ_THROW(kNetworkModuleName, "setEndPoint", kNotInitialized);
  connection->setEndPoint(endPointUrl(ip, port));
}

// Points the client connection at its peer and settles which address this side is known by. The
// given address is kept if the broker already has one; otherwise the peer is asked what address it
// sees, and that answer replaces the given one. The port argument is not used.
void VQNetwork::configureClient(const std::string& endPoint, const std::string& ip, const int&) {
  // Must come before sendBackIP, which sends its question to the endpoint stored in this same
  // connection.
  clientConnection->setEndPoint(endPoint);
  serverConnection->getModuleInfo()->ip = ip;
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  if (!broker->getIP().empty()) return;
  std::string seenAs;
  // Throws when the peer does not answer. The broker's address then stays empty, and the server
  // record keeps the address given by the caller.
  sendBackIP(clientConnection, seenAs);
  // The broker and the server record receive the same address. exploreToGetModuleByName later uses
  // the one in the record in place of a wildcard address.
  broker->getImpl().setIP(seenAs);
  serverConnection->getModuleInfo()->ip = seenAs;
}

// The connection travels as a plain VQValue so that it can pass through bound methods; the queries
// turn it back with asConnection.
boost::shared_ptr<VQValue> VQNetwork::createConnection(
    const boost::shared_ptr<VQModuleInfo>& record, const std::string& endPoint,
    const int& timeout) {
  return makeConnection(record, endPoint, timeout);
}

void VQNetwork::destroyConnection(const boost::shared_ptr<VQValue>& value) {
  const boost::shared_ptr<VQConnection> connection = asConnection(value);
  if (!connection) VQ_THROW(kNetworkModuleName, "destroyConnection", kNotInitialized);
  struct soap* soap = connection->getSoap();
  // A connection without a context has nothing to release and is accepted quietly, whereas a value
  // that is no connection at all is an error.
  if (!soap) return;
  // The order is gSOAP's own: first the deserialized class instances, then the remaining temporary
  // data, and last the context itself, which the first two calls still need.
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
}

int VQNetwork::getModuleByName(const boost::shared_ptr<VQValue>& connection,
                               const std::string& moduleName,
                               const boost::shared_ptr<VQModuleInfo>& record) {
  return runQuery(clientLock, connection, "getModuleByName", ErrorClass::Network,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    vqbroker__getModuleByNameResponse answer;
                    if (soap_call_vqbroker__getModuleByName(soap, endPoint, kNoAction, moduleName,
                                                            answer) != SOAP_OK) {
                      VQ_THROW_NETWORK(kNetworkModuleName, "getModuleByName",
                                       "failed to get module " + moduleName + " " + endPoint);
                    }
                    required(record, "getModuleByName") = fromSoapModuleInfo(answer.return_);
                    return 0;
                  });
}

int VQNetwork::exploreToGetModuleByName(const boost::shared_ptr<VQValue>& connection,
                                        const std::string& moduleName, bool searchUp,
                                        bool searchDown, const std::string& dontLookIntoBrokerName,
                                        bool loadLib,
                                        const boost::shared_ptr<VQModuleInfo>& record) {
  return runQuery(clientLock, connection, "exploreToGetModuleByName", ErrorClass::Plain,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    vqbroker__exploreToGetModuleByNameResponse answer;
                    const int status = soap_call_vqbroker__exploreToGetModuleByName(
                        soap, endPoint, kNoAction, moduleName, searchUp, searchDown,
                        dontLookIntoBrokerName, loadLib, answer);
                    if (status != SOAP_OK) return status;
                    VQModuleInfo& found = required(record, "exploreToGetModuleByName");
                    found = fromSoapModuleInfo(answer.return_);
                    // A peer that only knows itself by its wildcard address is reached
                    // where this module's server connection last pointed.
                    if (found.ip == kAnyAddress) found.ip = serverConnection->getModuleInfo()->ip;
                    return 0;
                  });
}

int VQNetwork::getInfo(const boost::shared_ptr<VQValue>& connection, const std::string& moduleName,
                       const boost::shared_ptr<VQModuleInfo>& record) {
  return runQuery(clientLock, connection, "getInfo", ErrorClass::Network,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    vq__VQModuleInfo answer;
                    const int status =
                        soap_call_vqbroker__getInfo(soap, endPoint, kNoAction, moduleName, answer);
                    if (status != SOAP_OK) return status;
                    required(record, "getInfo") = fromSoapModuleInfo(answer);
                    return 0;
                  });
}

int VQNetwork::getBrokerInfo(const boost::shared_ptr<VQValue>& connection,
                             const boost::shared_ptr<VQModuleInfo>& record) {
  return runQuery(
      clientLock, connection, "getBrokerInfo", ErrorClass::Network,
      [&](struct soap* soap, const char* endPoint, VQConnection& peer) {
        VQModuleInfo& filled = required(record, "getBrokerInfo");
        // A connection made for a named broker already knows its record.
        const boost::shared_ptr<VQModuleInfo> known = peer.getModuleInfo();
        if (known && !known->name.empty()) {
          filled = *known;
          return 0;
        }
        vqbroker__getBrokerInfoResponse answer;
        if (soap_call_vqbroker__getBrokerInfo(soap, endPoint, kNoAction, answer) != SOAP_OK) {
          const std::string text = std::string("Connection failed. Could not contact endpoint: ") +
                                   endPoint +
                                   " Please verify that ZEBko is running at this address.";
          VQ_LOG(ko::log::error, kLogCategory) << text;
          VQ_THROW(kNetworkModuleName, "Connect", text);
        }
        filled = fromSoapModuleInfo(answer.return_);
        return 0;
      });
}

int VQNetwork::unregisterBroker(const boost::shared_ptr<VQValue>& connection,
                                const boost::shared_ptr<VQModuleInfo>& record) {
  return runQuery(clientLock, connection, "unregisterBroker", ErrorClass::Network,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    vq__VQModuleInfo request;
                    toSoapModuleInfo(required(record, "unregisterBroker"), request);
                    int unused = 0;
                    return soap_call_vqbroker__unregisterBroker(soap, endPoint, kNoAction, request,
                                                                unused);
                  });
}

int VQNetwork::unregisterModuleReference(const boost::shared_ptr<VQValue>& connection,
                                         const std::string& moduleName) {
  return runQuery(clientLock, connection, "unregisterModuleReference", ErrorClass::Network,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    // The name is the whole request and no answer is read, so the returned status
                    // is the only sign of success.
                    return soap_call_vqbroker__unregisterModuleReference(soap, endPoint, kNoAction,
                                                                         moduleName);
                  });
}

int VQNetwork::getRemoteMethodList(const boost::shared_ptr<VQValue>& connection,
                                   const std::string& moduleName, const VQNameListPtr& methods) {
  return runQuery(clientLock, connection, "getRemoteMethodList", ErrorClass::Network,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    // The stub receives the caller's list directly, since names need no
                    // conversion. The list is checked while the arguments are evaluated, so a
                    // missing one throws before the request goes out.
                    return soap_call_vqbroker__getMethodList(
                        soap, endPoint, kNoAction, moduleName,
                        required(methods, "getRemoteMethodList"));
                  });
}

namespace {

// The three list queries differ only by their operation.
typedef int (*ListCall)(struct soap*, const char*, const char*, std::vector<vq__VQModuleInfo>&);

int runListQuery(const boost::shared_ptr<VQMutex>& clientLock,
                 const boost::shared_ptr<VQValue>& connection, const char* query, ListCall call,
                 const VQModuleInfoListPtr& list) {
  return runQuery(clientLock, connection, query, ErrorClass::Network,
                  [&](struct soap* soap, const char* endPoint, VQConnection&) {
                    std::vector<vq__VQModuleInfo> answer;
                    const int status = call(soap, endPoint, kNoAction, answer);
                    if (status != SOAP_OK) return status;
                    std::vector<VQModuleInfo>& records = required(list, query);
                    for (const vq__VQModuleInfo& wire : answer) {
                      records.push_back(fromSoapModuleInfo(wire));
                    }
                    return 0;
                  });
}

}  // namespace

int VQNetwork::getModuleList(const boost::shared_ptr<VQValue>& connection,
                             const VQModuleInfoListPtr& list) {
  // The name serves only for error messages, while the function pointer decides what is asked; the
  // two have to be kept in step by hand.
  return runListQuery(clientLock, connection, "getModuleList", soap_call_vqbroker__getModuleList,
                      list);
}

int VQNetwork::getBrokerList(const boost::shared_ptr<VQValue>& connection,
                             const VQModuleInfoListPtr& list) {
  return runListQuery(clientLock, connection, "getBrokerList", soap_call_vqbroker__getBrokerList,
                      list);
}

int VQNetwork::getGlobalModuleList(const boost::shared_ptr<VQValue>& connection,
                                   const VQModuleInfoListPtr& list) {
  return runListQuery(clientLock, connection, "getGlobalModuleList",
                      soap_call_vqbroker__getGlobalModuleList, list);
}

// The answer comes back through ip, which changes only on success; a failed call throws. The 0
// returned by the send step merely satisfies runQuery and is dropped.
void VQNetwork::sendBackIP(const boost::shared_ptr<VQValue>& connection, std::string& ip) {
  runQuery(clientLock, connection, "sendBackIP", ErrorClass::Plain,
           [&](struct soap* soap, const char* endPoint, VQConnection&) {
             std::string answer;
             if (soap_call_vqbroker__sendBackIP(soap, endPoint, kNoAction, answer) != SOAP_OK) {
               VQ_THROW(kNetworkModuleName, "sendBackIP",
                        std::string("Endpoint not responding: ") + endPoint);
             }
             ip = answer;
             return 0;
           });
}

// Looks up this computer's own host name and returns its first IPv4 address as text. Each failure
// gives an empty string and no exception, so callers have to test for that.
std::string VQNetwork::getLocalIP() {
  char name[256] = {};
  // The last byte is kept out of reach and stays zero, because gethostname need not terminate a
  // name it had to cut: 255 bytes at most are written into 256.
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  // The reentrant lookup: queries of several brokers may ask at once.
  hostent entry{};
  hostent* found = nullptr;
  // The lookup stores its names and addresses in this buffer and entry only points into it, so it
  // must live until inet_ntop has run. A result too large for it makes the lookup fail, which ends
  // in the empty string.
  std::vector<char> buffer(8192);
  int lookupError = 0;
  // A zero return alone is not enough: for an unknown host the call may succeed and leave found
  // null. The address type is tested because inet_ntop below reads the bytes as an IPv4 address,
  // and the list must have a first entry.
  if (::gethostbyname_r(name, &entry, buffer.data(), buffer.size(), &found, &lookupError) != 0 ||
      !found || found->h_addrtype != AF_INET || !found->h_addr_list[0]) {
    return std::string();
  }
  // INET_ADDRSTRLEN is 16: the longest dotted address has 15 characters, plus the terminator.
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, found->h_addr_list[0], text, sizeof text)) return std::string();
  return text;
}

}  // namespace VQ

// The listening side of the network module: the port search, the listening
// context and the accept loop, which hands each request that has arrived
// whole to the pool.

#include <vqthread/vqdurations.hxx>
#include <vqcommon/vqnetwork.hxx>

#include "vqservedconnections.hxx"
#include "vqservingloop.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqhttpserver.hxx>
#include <vqcommon/vqprocessrequest.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqnetworkerror.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>

#include <ko/os.hxx>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VQ {

namespace {

const char kFindFreePortFunction[] = "VQ::VQNetwork::findFreePort";
const int kHighestPort = 65535;
const int kListenBacklog = 1000;
const unsigned int kBindPauseMs = 100;
// How long a new server waits for the accept loop of the one it replaces.
const int kAcceptLoopEndWaitMs = 3000;

// Binds `probe` to the wildcard address at `port`; 0 or the bind's errno.
int probeBind(int probe, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 0;
  return errno ? errno : -1;
}

std::string portNotFree(int port, const char* reason) {
  return "Port " + std::to_string(port) + " is not free. " + reason;
}

}  // namespace

int VQNetwork::findFreePort(const std::string& /*ip*/, const int& startPort) {
  // Linux has no exclusive-address option: a bind without address reuse
  // already fails on a port that any socket holds, listening or not.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe >= 0) {
    linger immediate{};
    immediate.l_onoff = 1;
    immediate.l_linger = 0;
    ::setsockopt(probe, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  }
  int port = startPort;
  if (port < 0) port = 0;
  if (port > kHighestPort) port = kHighestPort;
  int result = probe >= 0 ? probeBind(probe, port) : EBADF;
  int lastFailure = result;
  while (result != 0 && port < kHighestPort) {
    ++port;
    result = probe >= 0 ? probeBind(probe, port) : EBADF;
    if (result != 0) lastFailure = result;
  }
  // Written whenever a port was skipped, also when a later one bound: a taken
  // port is what a search is for, and only a search that found none failed.
  if (lastFailure != 0) {
    VQ_LOG(result == 0 ? ko::log::debug : ko::log::error, kLogCategory, kFindFreePortFunction)
        << "findFreePort Socket Bind Error: " << lastFailure;
  }
  if (probe >= 0) {
    const int closed = ::close(probe);
    if (closed != 0) {
      VQ_LOG(ko::log::error, kLogCategory, kFindFreePortFunction)
          << "findFreePort Socket Close Last Error: " << closed;
    }
  }
  return port;
}

// Every listening context of the system is made here.
struct soap* detail::makeListeningContext() {
  struct soap* soap = soap_new();
  if (!soap) return nullptr;
  soap_init2(soap, SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
  // Served copies read their request from memory and write their answer
  // there: the accept loop does all the socket work.
  detail::installExchangeIo(soap);
  // The pages' and file service's hooks go in first: preparing the context
  // chains its request guard to the hooks already set.
  installHttpHandlers(soap);
  prepareServingContext(soap);
  soap->bind_flags = SO_REUSEADDR;
  soap->recv_timeout = runtimeTimeout(kListeningTimeout);
  soap->send_timeout = runtimeTimeout(kListeningTimeout);
  soap->accept_timeout = runtimeTimeout(kAcceptTimeout);
  // Served copies inherit it: a request's attachments are capped as answers' are.
  limitReceivedAttachments(soap);
  return soap;
}

void VQNetwork::newServer(const std::string& ip, const int& port) {
  // The queue's drain runs whether or not the bind below succeeds.
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  if (broker) {
    if (const boost::shared_ptr<VQProxy> self = broker->getProxy(kNetworkModuleName, 0)) {
      self->pCall("remotePCallManager");
    }
  }
  struct soap* soap = detail::makeListeningContext();
  if (!soap) {
    VQ_THROW_NETWORK(VQBrokerImpl::kModuleName, "runBroker",
                     "out of memory for the listening context");
  }
  endRunningAcceptLoop();
  serverConnection->setSoap(soap);

  VQLockGuard guard(serverLock);
  if (findFreePort(ip, port) != port) {
    VQ_THROW_NETWORK(VQBrokerImpl::kModuleName, "runBroker",
                     portNotFree(port, "Another broker is using this port."));
  }
  ko::os::msleep(kBindPauseMs);
  if (!soap_valid_socket(soap_bind(soap, ip.c_str(), port, kListenBacklog))) {
    VQ_THROW_NETWORK(VQBrokerImpl::kModuleName, "runBroker",
                     portNotFree(port, "Could not bind to this port."));
  }
}

void VQNetwork::endRunningAcceptLoop() {
  if (!acceptLoopRunning) return;
  acceptLoopReplaced = true;
  // The loop looks at its flags at least once a second (the accept time-out).
  for (int waited = 0; acceptLoopRunning && waited < kAcceptLoopEndWaitMs; waited += 10) {
    ko::os::msleep(10);
  }
  acceptLoopReplaced = false;
  if (acceptLoopRunning) {
    VQ_THROW_NETWORK(VQBrokerImpl::kModuleName, "runBroker",
                     "the accept loop of the previous server did not end");
  }
}

void VQNetwork::listenRequest() {
  const boost::shared_ptr<VQConnection> server = serverConnection;
  loopExit = false;
  const boost::shared_ptr<VQBroker> broker = getParentBroker();
  // One loop at a time on the listening context: a second listenRequest
  // leaves at once.
  if (acceptLoopRunning.exchange(true)) return;
  struct AcceptLoopMark {
    std::atomic<bool>& running;
    ~AcceptLoopMark() { running = false; }
  } mark{acceptLoopRunning};
  struct soap* listener = server ? server->getSoap() : nullptr;
  if (!listener || !broker || !soap_valid_socket(listener->master)) return;
  detail::runServingLoop(listener, broker,
                         [&] { return !loopExit && !acceptLoopReplaced && !broker->isStopped(); });
  // Releasing the listening context closes the listening socket.
  if (server && server->getSoap() == listener) server->setSoap(nullptr);
}

}  // namespace VQ

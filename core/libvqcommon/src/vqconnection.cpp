#include <vqcommon/vqconnection.hxx>

#include <vqcommon/vqnetwork.hxx>
#include <vqthread/vqdurations.hxx>
#include <vqthread/vqmutex.hxx>

#include <boost/make_shared.hpp>
#include <vqsoap/vqsoap.hxx>

#include <stdsoap2.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <new>

namespace VQ {
namespace {

// The sockets that client contexts hold open, by context, so that the calls
// waiting on a broker that went away can be ended from another thread. A
// socket is shut down only under the lock it is closed under, so a number
// the system has handed out again is never touched.
struct OpenSocket {
  SOAP_SOCKET socket;
  std::string host;
  int port;
};

struct OpenSockets {
  std::mutex lock;
  std::map<const struct soap*, OpenSocket> byContext;
  // Contexts whose call abortCallsTo ended, until the call's caller asks.
  std::set<const struct soap*> aborted;
  SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int) = nullptr;
  int (*close)(struct soap*, SOAP_SOCKET) = nullptr;
};

OpenSockets& openSockets() {
  static OpenSockets* sockets = new OpenSockets();  // outlives every static context
  return *sockets;
}

SOAP_SOCKET openTracked(struct soap* soap, const char* endPoint, const char* host, int port) {
  OpenSockets& sockets = openSockets();
  SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int) = nullptr;
  {
    std::lock_guard<std::mutex> guard(sockets.lock);
    open = sockets.open;
  }
  // Opened without the lock: the runtime closes a socket that fails to
  // connect through closeTracked, which takes it.
  const SOAP_SOCKET socket = open(soap, endPoint, host, port);
  if (soap_valid_socket(socket)) {
    std::lock_guard<std::mutex> guard(sockets.lock);
    sockets.byContext[soap] = OpenSocket{socket, host ? host : "", port};
  }
  return socket;
}

int closeTracked(struct soap* soap, SOAP_SOCKET socket) {
  OpenSockets& sockets = openSockets();
  std::lock_guard<std::mutex> guard(sockets.lock);
  const auto found = sockets.byContext.find(soap);
  if (found != sockets.byContext.end() && found->second.socket == socket) {
    sockets.byContext.erase(found);
  }
  return sockets.close(soap, socket);
}

void trackSockets(struct soap* soap) {
  OpenSockets& sockets = openSockets();
  {
    std::lock_guard<std::mutex> guard(sockets.lock);
    if (!sockets.open) {
      sockets.open = soap->fopen;
      sockets.close = soap->fclosesocket;
    }
  }
  soap->fopen = openTracked;
  soap->fclosesocket = closeTracked;
}

void releaseContext(struct soap* soap) {
  if (!soap) return;
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
  {
    OpenSockets& sockets = openSockets();
    std::lock_guard<std::mutex> guard(sockets.lock);
    sockets.byContext.erase(soap);
    sockets.aborted.erase(soap);
  }
  soap_free(soap);
}

typedef VQCallDeadline::Clock Clock;

thread_local Clock::time_point threadDeadline = Clock::time_point::max();

// What a prepared client context does before the deadline hooks take over:
// the same for every context, as every one is prepared alike.
struct NextHooks {
  SOAP_SOCKET (*connect)(struct soap*, const char*, const char*, int);
  size_t (*receive)(struct soap*, char*, size_t);
  int (*send)(struct soap*, const char*, size_t);
};

const NextHooks& nextHooks(const struct soap* soap) {
  static const NextHooks hooks{soap->fopen, soap->frecv, soap->fsend};
  return hooks;
}

long long microsecondsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
}

// The context's own time-out (seconds when positive, microseconds when
// negative, none when 0) cut to what is left, in the runtime's microsecond form.
int timeoutWithin(int own, long long left) {
  const long long ownMicroseconds = own > 0   ? static_cast<long long>(own) * 1000000
                                    : own < 0 ? -static_cast<long long>(own)
                                              : LLONG_MAX;
  return -static_cast<int>(std::clamp<long long>(std::min(ownMicroseconds, left), 1, INT_MAX));
}

SOAP_SOCKET connectInTime(struct soap* soap, const char* endPoint, const char* host, int port) {
  const Clock::time_point deadline = threadDeadline;
  if (deadline == Clock::time_point::max())
    return nextHooks(soap).connect(soap, endPoint, host, port);
  const long long left = microsecondsLeft(deadline);
  if (left <= 0) {
    soap->errnum = ETIMEDOUT;
    soap_set_receiver_error(soap, "connect failed", "the call's time is up", SOAP_TCP_ERROR);
    return SOAP_INVALID_SOCKET;
  }
  const int own = soap->connect_timeout;
  soap->connect_timeout = timeoutWithin(own, left);
  const SOAP_SOCKET socket = nextHooks(soap).connect(soap, endPoint, host, port);
  soap->connect_timeout = own;
  return socket;
}

size_t receiveInTime(struct soap* soap, char* buffer, size_t length) {
  const Clock::time_point deadline = threadDeadline;
  if (deadline == Clock::time_point::max()) return nextHooks(soap).receive(soap, buffer, length);
  const long long left = microsecondsLeft(deadline);
  if (left <= 0) {
    soap->errnum = 0;  // the runtime's sign of a time-out
    return 0;
  }
  const int own = soap->recv_timeout;
  soap->recv_timeout = timeoutWithin(own, left);
  const size_t received = nextHooks(soap).receive(soap, buffer, length);
  soap->recv_timeout = own;
  return received;
}

// Each wait of the runtime's own send for room in the socket is cut to what
// is left; a block already started goes on while the peer takes it.
int sendInTime(struct soap* soap, const char* data, size_t size) {
  const Clock::time_point deadline = threadDeadline;
  if (deadline == Clock::time_point::max()) return nextHooks(soap).send(soap, data, size);
  const long long left = microsecondsLeft(deadline);
  if (left <= 0) {
    soap->errnum = 0;
    return SOAP_EOF;
  }
  const int own = soap->send_timeout;
  soap->send_timeout = timeoutWithin(own, left);
  const int result = nextHooks(soap).send(soap, data, size);
  soap->send_timeout = own;
  return result;
}

void installDeadlineHooks(struct soap* soap) {
  nextHooks(soap);
  soap->fopen = connectInTime;
  soap->frecv = receiveInTime;
  soap->fsend = sendInTime;
}

}  // namespace

VQCallDeadline::VQCallDeadline(Clock::time_point deadline) : outer(threadDeadline) {
  threadDeadline = std::min(outer, deadline);
}

VQCallDeadline::~VQCallDeadline() { threadDeadline = outer; }

VQCallDeadline::Clock::time_point VQCallDeadline::current() { return threadDeadline; }

VQConnection::VQConnection() : mutex(VQMutex::create()) {}

VQConnection::~VQConnection() {
  // Whatever the calls on this connection printed reaches its stream before
  // the context goes.
  std::fflush(nullptr);
  releaseContext(context);
}

struct soap* VQConnection::getSoap() const {
  // The pointer is only lent: it dangles once setSoap replaces the context or the connection dies.
  return context;
}

void VQConnection::setSoap(struct soap* soap) {
  // Setting the same context again must do nothing, or it would be freed and then kept.
  if (soap == context) return;
  releaseContext(context);
  context = soap;
}

boost::shared_ptr<VQModuleInfo> VQConnection::getModuleInfo() const { return peerRecord; }
void VQConnection::setModuleInfo(boost::shared_ptr<VQModuleInfo> info) {
  peerRecord = std::move(info);
}
std::string VQConnection::getEndPoint() const { return endPoint; }
void VQConnection::setEndPoint(const std::string& url) { endPoint = url; }
boost::shared_ptr<VQMutex> VQConnection::getMutex() const { return mutex; }

boost::shared_ptr<VQConnection> asConnection(const boost::shared_ptr<VQValue>& value) {
  // Gives null for an empty value or one of another kind, so callers have to test it.
  return boost::dynamic_pointer_cast<VQConnection>(value);
}

const char kLocalHost[] = "127.0.0.1";
const char kAnyAddress[] = "0.0.0.0";

std::string endPointUrl(const std::string& ip, int port) {
  return "http://" + ip + ":" + std::to_string(port);
}

boost::shared_ptr<VQConnection> makeConnection(boost::shared_ptr<VQModuleInfo> record,
                                               const std::string& endPoint, int timeout) {
  const boost::shared_ptr<VQConnection> connection = boost::make_shared<VQConnection>();
  connection->setEndPoint(endPoint);
  connection->setSoap(newClientContext(true, fromRuntimeTimeout(timeout)));
  connection->setModuleInfo(std::move(record));
  return connection;
}

boost::shared_ptr<VQValue> connectToModule(boost::shared_ptr<VQModuleInfo> record) {
  const std::string url = endPointUrl(record->ip, record->port);
  return makeConnection(std::move(record), url, runtimeTimeout(kClientTimeout));
}

struct soap* newClientContext(bool keepAlive, std::chrono::microseconds timeout) {
  struct soap* soap = keepAlive ? soap_new1(SOAP_IO_KEEPALIVE) : soap_new();
  if (!soap) throw std::bad_alloc();
  prepareClientContext(soap);
  soap->bind_flags = SO_REUSEADDR;
  // A client counts nothing down from a negative allowance: the connection
  // carries as many requests as the peer keeps it open for.
  soap->max_keep_alive = -1;
  if (const int runtime = runtimeTimeout(timeout)) {
    soap->recv_timeout = runtime;
    soap->send_timeout = runtime;
    soap->connect_timeout = runtime;
    soap->accept_timeout = runtime;
  }
  limitReceivedAttachments(soap);
  // Tracked first: the deadline hooks wrap the tracking open.
  trackSockets(soap);
  installDeadlineHooks(soap);
  return soap;
}

int abortCallsTo(const std::string& host, int port) {
  OpenSockets& sockets = openSockets();
  std::lock_guard<std::mutex> guard(sockets.lock);
  int ended = 0;
  for (const auto& entry : sockets.byContext) {
    if (entry.second.host != host || entry.second.port != port) continue;
    // The waiting call reads the end of the stream and fails; the context
    // closes the socket itself, and opens a new one for its next call.
    ::shutdown(entry.second.socket, SHUT_RDWR);
    sockets.aborted.insert(entry.first);
    ++ended;
  }
  return ended;
}

bool takeAbortedCall(const struct soap* soap) {
  OpenSockets& sockets = openSockets();
  std::lock_guard<std::mutex> guard(sockets.lock);
  return sockets.aborted.erase(soap) > 0;
}

}  // namespace VQ

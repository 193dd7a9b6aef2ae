#pragma once
// The connections one accept loop has handed to the pool, and the runtime
// hooks each served connection runs with.
//
// Every accepted connection holds a pool worker for as long as it is open,
// and the pool stops growing at 200 workers, so idle kept-alive connections
// could take every worker and leave the broker deaf. Kept-alive connections
// stay, but while many are open an idle one is closed after a short wait, and
// when the budget is reached the oldest idle one makes room for a new one.

#include <stdsoap2.h>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace VQ {
namespace detail {

class VQServedConnections {
 public:
  struct Entry {
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;
    bool idle = true;  // waiting for the next request (or the first)
    bool closing = false;
    std::chrono::steady_clock::time_point idleSince;
  };
  typedef boost::shared_ptr<Entry> EntryPtr;

  // From this many open connections on, an idle one waits only kBusyIdleWait.
  static constexpr std::size_t kBusyConnections = 64;
  // At most this many connections hold workers; the rest of the pool stays
  // for the broker's own loops and calls.
  static constexpr std::size_t kMaxConnections = 150;
  static constexpr std::chrono::milliseconds kBusyIdleWait{2000};

  EntryPtr add(SOAP_SOCKET socket);
  void remove(const EntryPtr& entry);
  // The runtime is about to close the entry's socket: it is no longer ours to touch.
  void forget(const EntryPtr& entry);
  void setIdle(const EntryPtr& entry, bool idle);
  // True when the idle connection should end now.
  bool shouldClose(const EntryPtr& entry) const;
  // Wakes the connection's reader with an end of stream.
  void close(const EntryPtr& entry);
  // At the budget, closes the connection that has been idle longest.
  void makeRoom();
  std::size_t size() const;

 private:
  void closeLocked(Entry& entry);

  mutable std::mutex mutex;
  std::list<EntryPtr> entries;
};

// What a served context's hooks need; it lives in soap->user while the
// connection is served.
struct VQServingState {
  boost::shared_ptr<VQServedConnections> connections;
  VQServedConnections::EntryPtr entry;
  // Origins whose pages may post to this broker ("http://host:port").
  std::vector<std::string> ownOrigins;
  // What the request in progress said about itself.
  std::string origin;
  bool hasOrigin = false;

  int (*parse)(struct soap*) = nullptr;
  int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
  size_t (*receive)(struct soap*, char*, size_t) = nullptr;
  int (*serveLoop)(struct soap*) = nullptr;
  int (*closeSocket)(struct soap*, SOAP_SOCKET) = nullptr;
};

// Puts the hooks of `state` on the served copy `soap` (and `state` into its
// user field); `state` must outlive the serving.
void installServingHooks(struct soap* soap, VQServingState& state);

// Whether a POST with this Content-Type may be parsed as a request.
bool isServiceContentType(const char* contentType);

// Releases and frees a served copy and closes its socket.
void releaseServedCopy(struct soap* soap);

}  // namespace detail
}  // namespace VQ

#include "vqservedconnections.hxx"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace VQ {
namespace detail {

namespace {

const int kPollSliceMs = 100;
const int kForbidden = 403;
const int kMethodNotAllowed = 405;

// The media types a peer of the broker service sends; a browser cannot send
// any of them across origins without a preflight, which is never granted.
const char* const kServiceTypes[] = {"text/xml", "application/soap+xml", "application/dime"};

VQServingState& stateOf(struct soap* soap) { return *static_cast<VQServingState*>(soap->user); }

int parseHeader(struct soap* soap, const char* key, const char* value) {
  VQServingState& state = stateOf(soap);
  if (key && value && !strcasecmp(key, "Origin")) {
    state.hasOrigin = true;
    state.origin = value;
  }
  return state.parseHeader(soap, key, value);
}

bool isOwnOrigin(const VQServingState& state) {
  return std::find(state.ownOrigins.begin(), state.ownOrigins.end(), state.origin) !=
         state.ownOrigins.end();
}

// Runs after the request's head is read and before any of its body.
int parse(struct soap* soap) {
  VQServingState& state = stateOf(soap);
  state.hasOrigin = false;
  state.origin.clear();
  const int result = state.parse(soap);
  const bool foreign = state.hasOrigin && !isOwnOrigin(state);
  // No cross-origin grant goes out with any answer.
  if (foreign) {
    soap->origin = nullptr;
    soap->cors_origin = nullptr;
    soap->cors_method = nullptr;
    soap->cors_header = nullptr;
  }
  // Kept alive without a count of requests: the head says so, with no
  // Keep-Alive limits that a client would obey and this server does not set.
  if (soap->keep_alive > 0) soap->keep_alive = -1;
  if (result != SOAP_OK || soap->status != SOAP_POST) return result;
  if (foreign || !isServiceContentType(soap->http_content)) {
    soap->keep_alive = 0;
    return soap->error = kForbidden;
  }
  return result;
}

// Preflights are refused: only the broker's own pages may post to it.
int refuseOptions(struct soap* soap) {
  soap->keep_alive = 0;
  return soap->error = kMethodNotAllowed;
}

// Between requests, waits for the next one in slices, so that an idle
// connection can be told to make room.
size_t receive(struct soap* soap, char* buffer, size_t length) {
  VQServingState& state = stateOf(soap);
  if (state.entry && state.entry->idle) {
    const auto started = std::chrono::steady_clock::now();
    // The runtime counts a positive time-out in seconds, a negative one in
    // microseconds, and 0 as none.
    const std::chrono::microseconds limit =
        soap->recv_timeout > 0
            ? std::chrono::microseconds(std::chrono::seconds(soap->recv_timeout))
            : std::chrono::microseconds(-static_cast<long long>(soap->recv_timeout));
    for (;;) {
      if (state.connections->shouldClose(state.entry)) return 0;
      if (limit.count() > 0 && std::chrono::steady_clock::now() - started >= limit) return 0;
      pollfd waiting{soap->socket, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, kPollSliceMs);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;  // the runtime's own receive reports it
    }
    state.connections->setIdle(state.entry, false);
  }
  return state.receive(soap, buffer, length);
}

int serveLoop(struct soap* soap) {
  VQServingState& state = stateOf(soap);
  if (state.entry) state.connections->setIdle(state.entry, true);
  return state.serveLoop ? state.serveLoop(soap) : SOAP_OK;
}

int closeSocket(struct soap* soap, SOAP_SOCKET socket) {
  VQServingState& state = stateOf(soap);
  if (state.entry && socket == soap->socket) state.connections->forget(state.entry);
  return state.closeSocket(soap, socket);
}

}  // namespace

VQServedConnections::EntryPtr VQServedConnections::add(SOAP_SOCKET socket) {
  EntryPtr entry(new Entry());
  entry->socket = socket;
  entry->idleSince = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(mutex);
  entries.push_back(entry);
  return entry;
}

void VQServedConnections::remove(const EntryPtr& entry) {
  std::lock_guard<std::mutex> guard(mutex);
  entries.remove(entry);
}

void VQServedConnections::forget(const EntryPtr& entry) {
  std::lock_guard<std::mutex> guard(mutex);
  entry->socket = SOAP_INVALID_SOCKET;
}

void VQServedConnections::setIdle(const EntryPtr& entry, bool idle) {
  std::lock_guard<std::mutex> guard(mutex);
  entry->idle = idle;
  if (idle) entry->idleSince = std::chrono::steady_clock::now();
}

bool VQServedConnections::shouldClose(const EntryPtr& entry) const {
  std::lock_guard<std::mutex> guard(mutex);
  if (entry->closing) return true;
  return entries.size() >= kBusyConnections &&
         std::chrono::steady_clock::now() - entry->idleSince >= kBusyIdleWait;
}

void VQServedConnections::close(const EntryPtr& entry) {
  std::lock_guard<std::mutex> guard(mutex);
  closeLocked(*entry);
}

void VQServedConnections::closeLocked(Entry& entry) {
  entry.closing = true;
  // Only the socket's reader is woken; the serving thread closes it.
  if (soap_valid_socket(entry.socket)) ::shutdown(entry.socket, SHUT_RDWR);
}

void VQServedConnections::makeRoom() {
  std::lock_guard<std::mutex> guard(mutex);
  std::size_t open = 0;
  Entry* oldest = nullptr;
  for (const EntryPtr& entry : entries) {
    if (entry->closing) continue;
    ++open;
    if (entry->idle && (!oldest || entry->idleSince < oldest->idleSince)) oldest = entry.get();
  }
  if (open >= kMaxConnections && oldest) closeLocked(*oldest);
}

std::size_t VQServedConnections::size() const {
  std::lock_guard<std::mutex> guard(mutex);
  return entries.size();
}

void installServingHooks(struct soap* soap, VQServingState& state) {
  soap->user = &state;
  state.parse = soap->fparse;
  soap->fparse = parse;
  state.parseHeader = soap->fparsehdr;
  soap->fparsehdr = parseHeader;
  state.receive = soap->frecv;
  soap->frecv = receive;
  state.serveLoop = soap->fserveloop;
  soap->fserveloop = serveLoop;
  state.closeSocket = soap->fclosesocket;
  soap->fclosesocket = closeSocket;
  soap->fopt = refuseOptions;
}

bool isServiceContentType(const char* contentType) {
  if (!contentType) return false;
  std::string type(contentType);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  for (const char* allowed : kServiceTypes) {
    if (!strcasecmp(type.c_str(), allowed)) return true;
  }
  return false;
}

void releaseServedCopy(struct soap* soap) {
  if (!soap) return;
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
  soap_free(soap);
}

}  // namespace detail
}  // namespace VQ

#include "vqservedconnections.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

namespace VQ {
namespace detail {

namespace {

const int kForbidden = 403;
const int kMethodNotAllowed = 405;
const char kCgiStatus[] = "Status: ";
// What the status line may grow by as exchangeSend rewrites it.
const std::size_t kStatusLineRoom = 16;
// An answer announcing more than this takes its room as it is written: the
// count is our own, but a wrong one must not take the host's memory at once.
const ULONG64 kMostReservedAnswer = ULONG64(256) << 20;

// The media types a peer of the broker service sends; a browser cannot send
// any of them across origins without a preflight, which is never granted.
const char* const kServiceTypes[] = {"text/xml", "application/soap+xml", "application/dime"};

VQServingState* stateOf(struct soap* soap) { return static_cast<VQServingState*>(soap->user); }

int parseHeader(struct soap* soap, const char* key, const char* value) {
  VQServingState& state = *stateOf(soap);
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
  VQServingState& state = *stateOf(soap);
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

// The exchange holds one request: a second message means the first was
// answered with the connection kept, and there is nothing more to read.
int beginMessage(struct soap* soap) {
  VQServingState& state = *stateOf(soap);
  if (state.exchange && ++state.exchange->messages > 1) {
    state.exchange->keepAlive = soap->keep_alive != 0;
    return soap->error = SOAP_EOF;
  }
  return state.beginMessage ? state.beginMessage(soap) : SOAP_OK;
}

// The head names the length of the body that follows: the answer's bytes get
// their room once, instead of growing (and moving) as each block is written.
int beginAnswer(struct soap* soap, int status, ULONG64 count) {
  VQServingState& state = *stateOf(soap);
  const int error = state.beginAnswer ? state.beginAnswer(soap, status, count) : SOAP_OK;
  if (error || !state.exchange || count == 0 || count > kMostReservedAnswer) return error;
  // What the head wrote is still in the context's buffer, or already out.
  state.exchange->expectAnswer(soap->bufidx + static_cast<std::size_t>(count) + kStatusLineRoom);
  return error;
}

size_t exchangeReceive(struct soap* soap, char* buffer, size_t length) {
  VQServingState* state = stateOf(soap);
  if (!state || !state->exchange) return 0;
  return state->exchange->read(buffer, length);
}

int exchangeSend(struct soap* soap, const char* bytes, size_t length) {
  VQServingState* state = stateOf(soap);
  if (!state || !state->exchange) return soap->error = SOAP_EOF;
  // Without a socket the runtime writes its status line as a CGI program
  // would; the peer reads an HTTP status line.
  const std::size_t cgiLength = sizeof kCgiStatus - 1;
  if (!state->exchange->answered() && length >= cgiLength &&
      std::memcmp(bytes, kCgiStatus, cgiLength) == 0) {
    const std::string status =
        std::string("HTTP/") + (soap->http_version ? soap->http_version : "1.1") + " ";
    state->exchange->write(status.data(), status.size());
    bytes += cgiLength;
    length -= cgiLength;
  }
  state->exchange->write(bytes, length);
  return SOAP_OK;
}

}  // namespace

VQServedExchange::~VQServedExchange() {
  closeFiles();
  if (spool >= 0) ::close(spool);
}

std::size_t VQServedExchange::read(char* buffer, std::size_t length) {
  const std::size_t take = std::min(length, request.size() - readAt);
  std::memcpy(buffer, request.data() + readAt, take);
  readAt += take;
  if (take > 0 || spool < 0 || spoolAt >= spoolLength) return take;
  const ssize_t n =
      ::pread(spool, buffer, std::min(length, spoolLength - spoolAt), static_cast<off_t>(spoolAt));
  if (n <= 0) return 0;
  spoolAt += static_cast<std::size_t>(n);
  return static_cast<std::size_t>(n);
}

namespace {

void reserveIfPossible(std::string& bytes, std::size_t size) {
  try {
    bytes.reserve(size);
  } catch (const std::bad_alloc&) {
    // The bytes still go out; they take their room as they come.
  }
}

}  // namespace

void VQServedExchange::write(const char* bytes, std::size_t length) {
  if (answer.empty() || answer.back().file >= 0) {
    answer.emplace_back();
    if (expected > 0) reserveIfPossible(answer.back().bytes, expected);
    expected = 0;
  }
  answer.back().bytes.append(bytes, length);
}

void VQServedExchange::expectAnswer(std::size_t bytes) {
  if (answer.empty() || answer.back().file >= 0) {
    expected = bytes;
  } else {
    reserveIfPossible(answer.back().bytes, answer.back().bytes.size() + bytes);
  }
}

void VQServedExchange::writeFile(int file, off_t offset, std::size_t length) {
  VQAnswerPart part;
  part.file = file;
  part.offset = offset;
  part.length = length;
  answer.push_back(std::move(part));
}

void VQServedExchange::closeFiles() {
  for (VQAnswerPart& part : answer) {
    if (part.file >= 0) ::close(part.file);
    part.file = -1;
  }
}

void installServingHooks(struct soap* soap, VQServingState& state) {
  soap->user = &state;
  state.parse = soap->fparse;
  soap->fparse = parse;
  state.parseHeader = soap->fparsehdr;
  soap->fparsehdr = parseHeader;
  state.beginMessage = soap->fprepareinitrecv;
  soap->fprepareinitrecv = beginMessage;
  if (soap->fresponse != beginAnswer) {
    state.beginAnswer = soap->fresponse;
    soap->fresponse = beginAnswer;
  }
  soap->fopt = refuseOptions;
}

void installExchangeIo(struct soap* soap) {
  soap->frecv = exchangeReceive;
  soap->fsend = exchangeSend;
}

bool servedLocalAddress(const struct soap* soap, uint32_t* ip, int* port) {
  if (soap->fsend != exchangeSend) return false;
  const VQServingState* state = static_cast<const VQServingState*>(soap->user);
  if (!state || !state->exchange) return false;
  *ip = state->exchange->localIp;
  *port = state->exchange->localPort;
  return true;
}

bool answerWithFile(struct soap* soap, int file, off_t offset, std::size_t length) {
  VQServingState* state = soap->fsend == exchangeSend ? stateOf(soap) : nullptr;
  if (!state || !state->exchange) return false;
  // The file service writes through fsend itself: nothing of the answer
  // waits in the context's buffer.
  const int copy = ::dup(file);
  if (copy < 0) return false;
  state->exchange->writeFile(copy, offset, length);
  return true;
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

namespace {

// Contexts kept for reuse; more than this many are freed. A kept context
// has released its request but still holds what its copy brought.
const std::size_t kKeptContexts = 32;

struct Kept {
  std::mutex mutex;
  std::vector<struct soap*> contexts;
  ~Kept() {
    for (struct soap* soap : contexts) soap_free(soap);
  }
};

Kept& kept() {
  static Kept contexts;
  return contexts;
}

}  // namespace

struct soap* copyForRequest(struct soap* listener) {
  struct soap* reused = nullptr;
  {
    std::lock_guard<std::mutex> guard(kept().mutex);
    if (!kept().contexts.empty()) {
      reused = kept().contexts.back();
      kept().contexts.pop_back();
    }
  }
  if (!reused) return soap_copy(listener);
  // As the runtime's own copy does: the old context ends, and the copy is
  // made in its memory.
  soap_done(reused);
  if (soap_copy_context(reused, listener)) return reused;
  soap_free(reused);
  return nullptr;
}

void forPeer(struct soap* copy, uint32_t ip, int port) {
  copy->socket = SOAP_INVALID_SOCKET;
  copy->master = SOAP_INVALID_SOCKET;
  copy->ip = ip;
  copy->port = port;
  const in_addr address{htonl(ip)};
  ::inet_ntop(AF_INET, &address, copy->host, sizeof copy->host);
}

void recycleServedCopy(struct soap* soap) {
  if (!soap) return;
  soap_destroy(soap);
  soap_end(soap);
  {
    std::lock_guard<std::mutex> guard(kept().mutex);
    if (kept().contexts.size() < kKeptContexts) {
      kept().contexts.push_back(soap);
      return;
    }
  }
  soap_free(soap);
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

#include "vqrequestguard.hxx"

#include "vqbodyscanner.hxx"
#include "vqrequestbudget.hxx"
#include "vqsoapinput.hxx"

#include <vqsoap/vqsoap.hxx>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cctype>
#include <cstring>

namespace VQ {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

const char kGuardId[] = "vqsoap-request-guard";
const char kKeepAliveLine[] = "Keep-Alive";
const int kEntityTooLarge = 413;
const int kInternalError = 500;
const int kUnavailable = 503;
const int kBusyRetrySeconds = 1;
const char kSenderFaultCode[] = "SOAP-ENV:Client";
const char kReceiverFaultCode[] = "SOAP-ENV:Server";
const char kBusy[] =
    "server busy: no room for this request in the memory of requests being read, try again later";

// What a request holds at its peak, per byte of its body, from the text
// gathered for its value to the answer written from it: about four as
// measured, six leaves room for the allocator's own.
constexpr std::size_t kHeldPerBodyByte = 6;
// What the reader holds for each element beside the text, measured on
// arrays of empty items (about 1 kB each) and of ints (about 0.6 kB).
constexpr std::size_t kHeldPerElement = 1100;
// What a refused peer may still send before the connection closes, so that
// it reads the answer instead of a reset.
constexpr std::size_t kDrainBytes = std::size_t(16) << 20;
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
// A request of unannounced length starts with this share and grows it.
constexpr std::size_t kUnannouncedShare = std::size_t(1) << 20;

std::atomic<int> arrivalLimitMs{60000};

struct Guard {
  bool serving = false;
  int (*parseNext)(struct soap*) = nullptr;
  size_t (*receiveNext)(struct soap*, char*, size_t) = nullptr;
  int (*startNext)(struct soap*) = nullptr;
  void (*faultNext)(struct soap*, const char**, const char**) = nullptr;
  int (*headLineNext)(struct soap*, const char*, const char*) = nullptr;
  int (*filterNext)(struct soap*, char*, size_t*, size_t) = nullptr;
  int (*closeNext)(struct soap*) = nullptr;
  int (*responseNext)(struct soap*, int, ULONG64) = nullptr;
  int (*sendStartNext)(struct soap*) = nullptr;

  // The message being read.
  bool bounded = false;
  ULONG64 bodyLeft = 0;     // body bytes the socket has still to bring
  std::string nextMessage;  // bytes after the body, received with it
  bool timed = false;
  Clock::time_point deadline;
  bool lateArrival = false;
  bool scanWhileReceiving = false;
  bool cutOff = false;
  // A GET, PUT or DELETE: the file service and the pages read what follows
  // the head themselves, within limits of their own.
  bool passThrough = false;
  bool refused = false;
  // Bytes received since the last message went out: a client's answer.
  std::size_t receivedSinceSend = 0;
  // Refused for want of room: answered 503 with a time to try again.
  bool busy = false;
  // The fault code of a fault the guard or the reader recorded: before the
  // envelope is read the runtime would name no SOAP code at all.
  const char* faultCode = nullptr;
  BodyScanner scanner;
  BudgetShare share;

  Guard() = default;
  Guard(const Guard& other)
      : serving(other.serving),
        parseNext(other.parseNext),
        receiveNext(other.receiveNext),
        startNext(other.startNext),
        faultNext(other.faultNext),
        headLineNext(other.headLineNext),
        filterNext(other.filterNext),
        closeNext(other.closeNext),
        responseNext(other.responseNext),
        sendStartNext(other.sendStartNext) {}
};

Guard* guardOf(struct soap* soap) {
  return static_cast<Guard*>(soap_lookup_plugin(soap, kGuardId));
}

void startClock(Guard& guard) {
  if (!guard.serving || guard.timed || guard.passThrough) return;
  guard.timed = true;
  guard.deadline = Clock::now() + std::chrono::milliseconds(arrivalLimitMs.load());
}

// The microseconds left before the deadline, at least one.
long long microsecondsLeft(const Guard& guard) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(guard.deadline - Clock::now());
  return std::max<long long>(left.count(), 1);
}

// gSOAP counts a positive time-out in seconds and a negative one in microseconds.
long long timeoutMicroseconds(int timeout) {
  return timeout > 0 ? static_cast<long long>(timeout) * 1000000 : -static_cast<long long>(timeout);
}

size_t receive(struct soap* soap, char* buffer, size_t length) {
  Guard& guard = *guardOf(soap);
  if (guard.cutOff) return 0;
  if (guard.bounded) {
    if (guard.bodyLeft == 0) return 0;
    length = static_cast<size_t>(std::min<ULONG64>(length, guard.bodyLeft));
  }
  const int timeout = soap->recv_timeout;
  if (guard.timed) {
    if (Clock::now() >= guard.deadline) {
      guard.lateArrival = true;
      return 0;
    }
    const long long left = microsecondsLeft(guard);
    if (timeout == 0 || timeoutMicroseconds(timeout) > left) {
      soap->recv_timeout = -static_cast<int>(std::min<long long>(left, INT_MAX));
    }
  }
  const size_t received = guard.receiveNext(soap, buffer, length);
  guard.receivedSinceSend += received;
  soap->recv_timeout = timeout;
  if (guard.timed && received == 0 && Clock::now() >= guard.deadline) guard.lateArrival = true;
  if (received > 0) startClock(guard);
  if (guard.bounded) guard.bodyLeft -= std::min<ULONG64>(received, guard.bodyLeft);
  if (guard.scanWhileReceiving && !guard.scanner.scan(buffer, received)) {
    refuseRequest(soap, guard.scanner.problem());
    guard.cutOff = true;
    return 0;
  }
  return received;
}

int filterReceived(struct soap* soap, char* buffer, size_t* length, size_t room);

// A new message: what arrived after the last body is its start.
int startMessage(struct soap* soap) {
  Guard& guard = *guardOf(soap);
  guard.share.release();
  guard.bounded = false;
  guard.timed = false;
  guard.lateArrival = false;
  guard.scanWhileReceiving = false;
  guard.cutOff = false;
  guard.passThrough = false;
  guard.faultCode = nullptr;
  guard.busy = false;
  guard.scanner.start(false);
  if (guard.serving) soap->ffilterrecv = filterReceived;
  if (!guard.nextMessage.empty()) {
    const size_t unread = soap->buflen > soap->bufidx ? soap->buflen - soap->bufidx : 0;
    std::memmove(soap->buf, soap->buf + soap->bufidx, unread);
    std::memcpy(soap->buf + unread, guard.nextMessage.data(), guard.nextMessage.size());
    soap->bufidx = 0;
    soap->buflen = unread + guard.nextMessage.size();
    guard.nextMessage.clear();
  }
  if (soap->bufidx < soap->buflen) startClock(guard);
  return guard.startNext ? guard.startNext(soap) : SOAP_OK;
}

bool isChunked(const struct soap* soap) {
  return (soap->imode & SOAP_IO) == SOAP_IO_CHUNK || (soap->mode & SOAP_IO) == SOAP_IO_CHUNK;
}

// Ends the buffer at the body's end; what follows belongs to the next message.
void boundBody(struct soap* soap, Guard& guard) {
  const size_t buffered = soap->buflen - soap->bufidx;
  guard.bounded = true;
  if (soap->length >= buffered) {
    guard.bodyLeft = soap->length - buffered;
    return;
  }
  const size_t end = soap->bufidx + static_cast<size_t>(soap->length);
  guard.nextMessage.assign(soap->buf + end, soap->buflen - end);
  soap->buflen = end;
  guard.bodyLeft = 0;
}

int refuseBusy(struct soap* soap, Guard& guard) {
  guard.refused = true;
  guard.busy = true;
  guard.faultCode = kReceiverFaultCode;
  return soap_receiver_fault(soap, kBusy, nullptr);
}

// A request read from memory arrived whole before its context was made:
// the server charged the budget for it then.
bool readFromMemory(const struct soap* soap) { return !soap_valid_socket(soap->socket); }

int takeShare(struct soap* soap, Guard& guard) {
  if (readFromMemory(soap)) return SOAP_OK;
  const bool announced = soap->length > 0 && !isChunked(soap);
  const std::size_t bytes =
      announced ? static_cast<std::size_t>(soap->length) * kHeldPerBodyByte : kUnannouncedShare;
  const Clock::time_point waitUntil =
      guard.timed ? guard.deadline
                  : Clock::now() + std::chrono::milliseconds(arrivalLimitMs.load());
  if (guard.share.take(bytes, waitUntil)) return SOAP_OK;
  return refuseBusy(soap, guard);
}

int parseHead(struct soap* soap) {
  Guard& guard = *guardOf(soap);
  const int error = guard.parseNext(soap);
  if (error) return error;
  if (guard.serving && soap->status != SOAP_POST) {
    guard.passThrough = true;
    guard.timed = false;
    // The runtime cannot take a chunked body through a receive filter: it
    // would read the same block for ever.
    soap->ffilterrecv = guard.filterNext;
    return SOAP_OK;
  }
  if (guard.serving && soap->length > kMaxValueText) {
    refuseRequest(soap, "request body exceeds " + std::to_string(kMaxValueText) + " bytes");
    return kEntityTooLarge;
  }
  if (soap->length > 0 && !isChunked(soap)) boundBody(soap, guard);
  if (!guard.serving) return SOAP_OK;
  // DIME bodies are not scanned: their attachments are binary. The runtime
  // cannot take a chunked body through a receive filter: such a body is
  // scanned as it is received, and one that breaks a rule is cut off there
  // (the runtime then meets the end of its input and cannot answer).
  guard.scanner.start(((soap->imode | soap->mode) & SOAP_ENC_DIME) == 0, isChunked(soap));
  guard.scanWhileReceiving = isChunked(soap);
  if (guard.scanWhileReceiving) soap->ffilterrecv = guard.filterNext;
  if (!guard.scanner.scan(soap->buf + soap->bufidx, soap->buflen - soap->bufidx)) {
    return refuseRequest(soap, guard.scanner.problem());
  }
  return takeShare(soap, guard);
}

// Every block the runtime receives passes here: a failure returned is the
// error the runtime's read ends with, and a recorded fault is then sent.
int filterReceived(struct soap* soap, char* buffer, size_t* length, size_t room) {
  Guard& guard = *guardOf(soap);
  if (guard.filterNext) {
    if (const int error = guard.filterNext(soap, buffer, length, room)) return error;
  }
  if (guard.lateArrival) {
    return refuseRequest(soap, "request did not arrive whole within " +
                                   std::to_string(arrivalLimitMs.load()) + " ms");
  }
  if (!guard.scanner.scan(buffer, *length)) return refuseRequest(soap, guard.scanner.problem());
  return SOAP_OK;
}

// A fault the runtime raises itself would lose the header echo that the
// service bodies' faults carry: its text is set now, and the fault then goes
// out as a recorded one.
void setFault(struct soap* soap, const char** code, const char** string) {
  Guard& guard = *guardOf(soap);
  if (guard.faultNext) guard.faultNext(soap, code, string);
  if (guard.faultCode) *code = guard.faultCode;
  if (soap->error >= 200 || soap->error == SOAP_FAULT || !soap->header) return;
  soap->fseterror = nullptr;
  soap_set_fault(soap);
  soap->fseterror = setFault;
  soap->error = SOAP_FAULT;
}

// The connection stays open for any number of requests until it idles for
// the receive time-out: the line says that and names no request limit.
int writeHeadLine(struct soap* soap, const char* key, const char* value) {
  Guard& guard = *guardOf(soap);
  if (!key && guard.busy) {
    const int error =
        guard.headLineNext(soap, "Retry-After", std::to_string(kBusyRetrySeconds).c_str());
    if (error) return error;
  }
  if (key && std::strcmp(key, kKeepAliveLine) == 0) {
    if (soap->recv_timeout == 0) return SOAP_OK;
    const long long seconds =
        std::max<long long>(1, timeoutMicroseconds(soap->recv_timeout) / 1000000);
    return guard.headLineNext(soap, key, ("timeout=" + std::to_string(seconds)).c_str());
  }
  return guard.headLineNext(soap, key, value);
}

int writeResponse(struct soap* soap, int status, ULONG64 count) {
  Guard& guard = *guardOf(soap);
  if (guard.busy && (status == SOAP_FAULT || status == kInternalError)) status = kUnavailable;
  return guard.responseNext(soap, status, count);
}

// Closing with unread bytes would reset the connection, and the peer could
// lose the answer that says why it was refused: its sending side is read
// empty first, within bounds.
void drainRefusedPeer(SOAP_SOCKET socket) {
  if (!soap_valid_socket(socket)) return;
  ::shutdown(socket, SHUT_WR);
  const Clock::time_point until = Clock::now() + kDrainTime;
  char block[65536];
  for (std::size_t drained = 0; drained < kDrainBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd waiting{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t n = ::recv(socket, block, sizeof block, 0);
    if (n <= 0) return;
    drained += static_cast<std::size_t>(n);
  }
}

int closeConnection(struct soap* soap) {
  Guard& guard = *guardOf(soap);
  if (guard.refused) {
    guard.refused = false;
    drainRefusedPeer(soap->socket);
  }
  return guard.closeNext ? guard.closeNext(soap) : SOAP_OK;
}

int startSending(struct soap* soap) {
  Guard& guard = *guardOf(soap);
  guard.receivedSinceSend = 0;
  return guard.sendStartNext ? guard.sendStartNext(soap) : SOAP_OK;
}

int copyGuard(struct soap*, struct soap_plugin* target, struct soap_plugin* source) {
  target->data = new Guard(*static_cast<Guard*>(source->data));
  return SOAP_OK;
}

void deleteGuard(struct soap*, struct soap_plugin* plugin) {
  delete static_cast<Guard*>(plugin->data);
  plugin->data = nullptr;
}

int createGuard(struct soap* soap, struct soap_plugin* plugin, void* serving) {
  Guard* guard = new Guard;
  guard->serving = serving != nullptr;
  guard->parseNext = soap->fparse;
  guard->receiveNext = soap->frecv;
  guard->startNext = soap->fprepareinitrecv;
  soap->fparse = parseHead;
  soap->frecv = receive;
  soap->fprepareinitrecv = startMessage;
  if (!guard->serving) {
    guard->sendStartNext = soap->fprepareinitsend;
    soap->fprepareinitsend = startSending;
  }
  if (guard->serving) {
    guard->faultNext = soap->fseterror;
    guard->headLineNext = soap->fposthdr;
    guard->filterNext = soap->ffilterrecv;
    guard->closeNext = soap->fclose;
    soap->fclose = closeConnection;
    soap->fseterror = setFault;
    soap->fposthdr = writeHeadLine;
    guard->responseNext = soap->fresponse;
    soap->fresponse = writeResponse;
    soap->ffilterrecv = filterReceived;
  }
  plugin->id = kGuardId;
  plugin->data = guard;
  plugin->fcopy = copyGuard;
  plugin->fdelete = deleteGuard;
  return SOAP_OK;
}

}  // namespace

void installRequestGuard(struct soap* soap, bool serving) {
  if (guardOf(soap)) return;
  static int servingTag;
  soap_register_plugin_arg(soap, createGuard, serving ? &servingTag : nullptr);
}

bool isGuardedServing(struct soap* soap) {
  const Guard* guard = guardOf(soap);
  return guard && guard->serving;
}

bool growRequestShare(struct soap* soap, std::size_t bytes) {
  Guard* guard = guardOf(soap);
  if (!guard || !guard->serving || guard->bounded || readFromMemory(soap)) return true;
  if (guard->share.size() >= bytes * kHeldPerBodyByte) return true;
  if (guard->share.grow(bytes * kHeldPerBodyByte - guard->share.size())) return true;
  refuseBusy(soap, *guard);
  return false;
}

void releaseRequestShare(struct soap* soap) {
  if (Guard* guard = guardOf(soap)) guard->share.release();
}

int refuseRequest(struct soap* soap, const std::string& reason) {
  if (Guard* guard = guardOf(soap)) {
    guard->refused = true;
    guard->faultCode = kSenderFaultCode;
  }
  return soap_sender_fault(soap, reason.c_str(), nullptr);
}

}  // namespace detail

namespace {

// The start tags in `size` bytes of text.
std::size_t startTags(const char* text, std::size_t size) {
  std::size_t elements = 0;
  for (const char* at = text; (at = static_cast<const char*>(std::memchr(
                                   at, '<', size - static_cast<std::size_t>(at - text))));) {
    ++at;
    if (at == text + size) break;
    const unsigned char next = static_cast<unsigned char>(*at);
    if (std::isalpha(next) || next == '_' || next == ':') ++elements;
  }
  return elements;
}

std::size_t fourByteAligned(std::size_t n) { return (n + 3) / 4 * 4; }

// The start tags of a DIME body's SOAP part: its first record and the chunks
// that continue it. The records after it are attachments, bytes the reader
// never parses, where a '<' starts no element. False when the records do not
// hold together up to the body's end.
bool soapPartStartTags(const char* body, std::size_t size, std::size_t* elements) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(body);
  const std::size_t kHead = 12;
  std::size_t at = 0;
  bool inSoapPart = true;
  *elements = 0;
  for (bool first = true;; first = false) {
    if (size - at < kHead) return false;
    const unsigned char* head = bytes + at;
    const bool begins = (head[0] & 0x04) != 0;
    const bool ends = (head[0] & 0x02) != 0;
    const bool continues = (head[0] & 0x01) != 0;
    if ((head[0] >> 3) != 1 || begins != first) return false;
    const std::size_t fields = fourByteAligned((std::size_t(head[2]) << 8) | head[3]) +
                               fourByteAligned((std::size_t(head[4]) << 8) | head[5]) +
                               fourByteAligned((std::size_t(head[6]) << 8) | head[7]);
    const std::size_t data = (std::size_t(head[8]) << 24) | (std::size_t(head[9]) << 16) |
                             (std::size_t(head[10]) << 8) | head[11];
    at += kHead;
    if (size - at < fields || size - at - fields < data) return false;
    at += fields;
    if (inSoapPart) {
      // A tag cut by the end of a chunk is counted where it starts.
      *elements += startTags(body + at, data) + (data > 0 && body[at + data - 1] == '<');
      inSoapPart = continues;
    }
    at += std::min(fourByteAligned(data), size - at);
    if (ends) return !continues;
  }
}

}  // namespace

std::size_t requestReadingCost(const char* body, std::size_t size, bool dimeBody) {
  std::size_t elements = 0;
  if (!dimeBody || !soapPartStartTags(body, size, &elements)) elements = startTags(body, size);
  return size * detail::kHeldPerBodyByte + elements * detail::kHeldPerElement;
}

bool closedBeforeAnswer(struct soap* soap) {
  const detail::Guard* guard = detail::guardOf(soap);
  return soap->error == SOAP_EOF && guard && !guard->serving && guard->receivedSinceSend == 0;
}

bool takeRequestMemory(std::size_t bytes) {
  return detail::RequestBudget::process().tryTake(bytes);
}

void giveBackRequestMemory(std::size_t bytes) {
  if (bytes > 0) detail::RequestBudget::process().giveBack(bytes);
}

ServingLimits servingLimits() {
  return ServingLimits{detail::RequestBudget::process().limit(), detail::arrivalLimitMs.load()};
}

void setServingLimits(const ServingLimits& limits) {
  detail::RequestBudget::process().setLimit(limits.requestMemory);
  detail::arrivalLimitMs = limits.requestArrivalMs;
}

}  // namespace VQ

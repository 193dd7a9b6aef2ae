#pragma once
// What one served request is on a worker: the bytes of a request that has
// arrived whole, read by the SOAP context from memory, and the answer that
// context writes, kept for the accept loop to send. No worker touches a
// socket, so a peer that sends or reads slowly holds no worker.

#include <stdsoap2.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VQ {
namespace detail {

// One piece of an answer: bytes, or a span of an open file that the loop
// sends from the file itself.
struct VQAnswerPart {
  std::string bytes;
  int file = -1;
  off_t offset = 0;
  std::size_t length = 0;
};

class VQServedExchange {
 public:
  VQServedExchange() = default;
  ~VQServedExchange();
  VQServedExchange(const VQServedExchange&) = delete;
  VQServedExchange& operator=(const VQServedExchange&) = delete;

  // The request, as it arrived; a large upload's body follows from `spool`,
  // a file the exchange owns.
  std::string request;
  int spool = -1;
  std::size_t spoolLength = 0;
  // The peer, in host byte order.
  uint32_t peerIp = 0;
  int peerPort = 0;
  // The address the connection was accepted on, in host byte order: what a
  // request must name as its Host.
  uint32_t localIp = 0;
  int localPort = 0;

  // Filled while the request is served.
  std::vector<VQAnswerPart> answer;
  // The connection takes a next request once the answer is out.
  bool keepAlive = false;
  // A worker served it (a task dropped before it ran did not).
  bool served = false;
  // Bytes of the answer's first part already sent.
  std::size_t answerSent = 0;
  // SOAP messages the context began on these bytes: a second means the
  // first was answered and the connection stays for the next.
  int messages = 0;

  std::size_t read(char* buffer, std::size_t length);
  void write(const char* bytes, std::size_t length);
  // The answer's head and body will come to `bytes` more: room for them is
  // taken once.
  void expectAnswer(std::size_t bytes);
  // Takes `file` (an open descriptor the exchange then owns) from `offset`
  // for `length` bytes as the next piece of the answer.
  void writeFile(int file, off_t offset, std::size_t length);
  bool answered() const { return !answer.empty(); }
  // Closes the files the answer still holds.
  void closeFiles();

 private:
  std::size_t readAt = 0;
  std::size_t spoolAt = 0;
  // Room the next piece of bytes of the answer takes when it starts.
  std::size_t expected = 0;
};

// What a served context's hooks need; it lives in soap->user while the
// request is served.
struct VQServingState {
  VQServedExchange* exchange = nullptr;
  // Origins whose pages may post to this broker ("http://host:port").
  std::vector<std::string> ownOrigins;
  // What the request in progress said about itself.
  std::string origin;
  bool hasOrigin = false;

  int (*parse)(struct soap*) = nullptr;
  int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
  int (*beginMessage)(struct soap*) = nullptr;
  int (*beginAnswer)(struct soap*, int, ULONG64) = nullptr;
};

// Puts the hooks of `state` on the served copy `soap` (and `state` into its
// user field); `state` must outlive the serving.
void installServingHooks(struct soap* soap, VQServingState& state);

// Makes a context read its request from, and write its answer to, the
// exchange of its serving state. Set on the listening context before its
// guard, so that the guard's bounds apply to what is read.
void installExchangeIo(struct soap* soap);

// When `soap` serves an exchange, hands it a copy of `file`'s descriptor
// to send `length` bytes from `offset` as the next piece of the answer;
// false when the context writes to a socket itself.
bool answerWithFile(struct soap* soap, int file, off_t offset, std::size_t length);

// The address the connection that `soap` serves from memory was accepted on;
// false when `soap` is not serving an exchange.
bool servedLocalAddress(const struct soap* soap, uint32_t* ip, int* port);

// Whether a POST with this Content-Type may be parsed as a request.
bool isServiceContentType(const char* contentType);

// Releases and frees a served copy.
void releaseServedCopy(struct soap* soap);

// A copy of `listener` for one request, made in the memory of a context an
// earlier request gave back where there is one: a context is large, and
// fresh memory for each request costs more than the request.
struct soap* copyForRequest(struct soap* listener);
// Makes a copy of the listening context serve one request from memory, for
// the peer at `ip` and `port` (host byte order).
void forPeer(struct soap* copy, uint32_t ip, int port);
// Releases a served copy and keeps its memory for the next request.
void recycleServedCopy(struct soap* soap);

}  // namespace detail
}  // namespace VQ

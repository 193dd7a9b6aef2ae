#pragma once
// An HTTP peer on one raw connection to 127.0.0.1, for the SOAP and web tests
// and the web benchmark: it writes bytes exactly as given and reads answers as
// they come, so a test can check every byte, keep a connection alive, stop
// half-way or lie about lengths.

#include <cstddef>
#include <string>

namespace VQ {
namespace test {

class HttpTestClient {
 public:
  explicit HttpTestClient(int port);
  ~HttpTestClient();
  HttpTestClient(const HttpTestClient&) = delete;
  HttpTestClient& operator=(const HttpTestClient&) = delete;

  void send(const std::string& bytes);
  // One answer: its head (ended by an empty line of "\n" or "\r\n") and a
  // body of its Content-Length, or, without one, everything until the peer
  // closes. What arrived when `timeoutMs` passed otherwise.
  std::string readAnswer(int timeoutMs = 5000);
  // One head alone, whatever length it announces (the answer to a HEAD).
  std::string readHead(int timeoutMs = 5000);
  // True when something (bytes or the peer's close) arrives within `timeoutMs`.
  bool waitReadable(int timeoutMs);
  // True when the peer closed the connection within `timeoutMs`, with
  // nothing more sent.
  bool closedByPeer(int timeoutMs = 5000);
  // Ends this side's sending.
  void shutdownSending();

 private:
  int socketFd = -1;
  std::string pending;
};

// "<method> <path> HTTP/1.1" with a Host header naming 127.0.0.1:<port>, the
// extra header lines (each ended by "\r\n") and the body.
std::string httpRequest(const std::string& method, const std::string& path, int port,
                        const std::string& headers = std::string(),
                        const std::string& body = std::string());

// A PUT with a Content-Length of the body's size.
std::string putRequest(const std::string& path, int port, const std::string& body);

// One GET on a fresh connection and its answer.
std::string fetch(int port, const std::string& path, const std::string& headers = std::string());

// What follows the head of an answer.
std::string answerBody(const std::string& answer);

// The size of the whole answer at the start of `bytes` (its head and a body
// of its Content-Length); npos while it has not all come, or when its head
// announces no length.
std::size_t wholeAnswerSize(const std::string& bytes);

}  // namespace test
}  // namespace VQ

#pragma once
// A vqbroker server on 127.0.0.1 and a port of its own, running the real
// dispatcher (soap_serve) with the test service bodies, one thread per
// accepted connection. An HTTP GET is answered by a small page callback.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soapcontext.hxx"

namespace VQ {
namespace test {

extern const char kGetPage[];

// What stands before and after the body in every message this system writes:
// the six prefixes declared in the order of the namespace table.
extern const char kEnvelopeStart[];
extern const char kEnvelopeEnd[];

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return boundPort; }
  std::string endpoint() const;
  // What the last soap_serve returned, or the text of what it threw.
  std::string lastServeOutcome() const;

 private:
  void acceptLoop();
  void serve(struct soap* connection);

  SoapContext listener;
  int boundPort = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::vector<std::thread> connections;
  mutable std::mutex outcomeMutex;
  std::string outcome;
};

// A client that writes raw bytes on one connection and reads what comes back.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(const std::string& bytes);
  // One HTTP response (head and body by its Content-Length), or what arrived
  // until the peer closed or `timeoutMs` passed.
  std::string readResponse(int timeoutMs = 3000);
  // True when something (bytes or the peer's close) arrives within `timeoutMs`.
  bool waitReadable(int timeoutMs);
  // True when the peer closed the connection within `timeoutMs`.
  bool closedByPeer(int timeoutMs = 3000);
  // Ends this side's sending; the peer's next receive brings no data.
  void shutdownSending();

 private:
  int socketFd = -1;
  std::string pending;
};

// An HTTP POST of a SOAP envelope holding `body` (and `header`, verbatim,
// before the body), with the namespace declarations every peer writes.
std::string soapRequest(int port, const std::string& body, const std::string& header = "");

// The body of an HTTP response: what follows the blank line after the head.
std::string responseBody(const std::string& response);

}  // namespace test
}  // namespace VQ

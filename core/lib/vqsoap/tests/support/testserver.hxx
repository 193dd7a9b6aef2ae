#pragma once
// A vqbroker server on 127.0.0.1 and a port of its own, running the real
// dispatcher (soap_serve) with the test service bodies, one thread per
// accepted connection. An HTTP GET is answered by a small page callback.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httptestclient.hxx"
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

// An HTTP POST of a SOAP envelope holding `body` (and `header`, verbatim,
// before the body), with the namespace declarations every peer writes.
std::string soapRequest(int port, const std::string& body, const std::string& header = "");

}  // namespace test
}  // namespace VQ

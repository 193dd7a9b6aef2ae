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
#include "soaprequest.hxx"

namespace VQ {
namespace test {

extern const char kGetPage[];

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

}  // namespace test
}  // namespace VQ

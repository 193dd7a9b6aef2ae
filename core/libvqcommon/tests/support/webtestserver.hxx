#pragma once
// A broker's port as the network module will open it, for the web tests: a
// gSOAP listening context on 127.0.0.1 and a port of its own, prepared for
// kept-alive connections with the broker's HTTP callbacks installed, and an
// accept loop that serves each connection on a thread with the generated
// dispatcher. The SOAP operations answer a fault: only HTTP is tested here.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct soap;

namespace VQ {
namespace test {

class WebTestServer {
 public:
  // `receiveTimeout` bounds, in seconds, every wait for a peer's bytes.
  explicit WebTestServer(int receiveTimeout = 5);
  ~WebTestServer();
  WebTestServer(const WebTestServer&) = delete;
  WebTestServer& operator=(const WebTestServer&) = delete;

  int port() const { return boundPort; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(boundPort); }

 private:
  void acceptLoop();
  void serve(struct soap* connection);

  struct soap* listener = nullptr;
  int boundPort = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::mutex connectionsMutex;
  std::vector<std::thread> connections;
  std::set<int> openSockets;
};

}  // namespace test
}  // namespace VQ

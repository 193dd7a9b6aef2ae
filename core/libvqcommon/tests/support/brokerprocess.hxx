#pragma once
// A test broker (vq_test_broker) in a process of its own: started with its
// arguments, its port read from its first line, ended with SIGTERM.

#include <string>
#include <vector>

#include <sys/types.h>

namespace VQ {
namespace test {

class BrokerProcess {
 public:
  // Waits up to 10 s for the port line; port() is 0 when none came.
  explicit BrokerProcess(const std::vector<std::string>& arguments);
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  int port() const { return listeningPort; }
  std::string endpoint() const;
  // Waits up to `timeoutMs` for the process to end by itself; its exit status
  // or -1.
  int waitForExit(int timeoutMs);
  // The standard error it wrote, once it has ended.
  std::string errorOutput() const;

 private:
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  int listeningPort = 0;
  bool ended = false;
};

}  // namespace test
}  // namespace VQ

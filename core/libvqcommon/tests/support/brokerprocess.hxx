#pragma once
// A test broker (vq_test_broker) in a process of its own: started with its
// arguments, its port read from the line it prints once it listens, ended
// with SIGTERM. Its standard output is not read after that line: the log
// lines it writes later must fit the pipe, so tests keep them few.

#include "childprocess.hxx"

#include <string>
#include <vector>

namespace VQ {
namespace test {

// The test broker's program in the build tree.
std::string testBrokerProgram();

class BrokerProcess {
 public:
  // Where and how the broker runs: its program (the test broker when empty),
  // its current folder (the caller's when empty), variables it runs without
  // and "NAME=value" settings.
  struct Setting {
    std::string program;
    std::string folder;
    std::vector<std::string> unset;
    std::vector<std::string> set;
  };

  // Waits up to 10 s for the port line; port() is 0 when none came.
  explicit BrokerProcess(const std::vector<std::string>& arguments);
  BrokerProcess(const Setting& setting, const std::vector<std::string>& arguments);
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  int port() const { return listeningPort; }
  pid_t processId() const { return process.processId(); }
  std::string endpoint() const;
  // Waits up to `timeoutMs` for the process to end by itself; its exit status
  // or -1.
  int waitForExit(int timeoutMs);
  // The standard error it has written so far.
  std::string errorOutput() { return process.errorOutput(); }
  // Reads its standard error while it runs until `text` has appeared in it
  // (counting what earlier waits read), for at most `timeoutMs`.
  bool waitForError(const std::string& text, int timeoutMs) {
    return process.waitForError(text, timeoutMs);
  }
  // Reads its standard output, after the port line, until a line holding
  // `text` comes, for at most `timeoutMs`.
  bool waitForOutput(const std::string& text, int timeoutMs);
  void sendSignal(int signal) { process.signal(signal); }
  // Stops it (SIGSTOP) and returns once all of it is stopped.
  void hold() { process.hold(); }
  // Ends it at once (SIGKILL), as a guard does when it takes the machine's memory.
  void kill() { process.kill(); }

 private:
  BrokerProcess(const std::vector<std::string>& argv, int);

  VQ::test::ChildProcess process;
  int listeningPort = 0;
  bool exitSeen = false;
};

}  // namespace test
}  // namespace VQ

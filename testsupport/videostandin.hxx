#pragma once
// The stand-in's video device run beside the caller: tests, the example host
// and the camera benchmark start `vq_control_software video <port> ...` with
// it, wait until its broker listens, and read what it took when it stops.

#include <memory>
#include <string>
#include <vector>

#include "childprocess.hxx"

namespace VQ {
namespace test {

// The stand-in's summary line, read back.
struct VideoSummary {
  long frames = 0;
  long long bytes = 0;
  long refused = 0;
  std::string checksum;
};

class VideoStandIn {
 public:
  // Starts `program video <port> <options...>` and returns once it listens.
  // std::runtime_error when it ends first (the port is taken, say).
  VideoStandIn(const std::string& program, int port, const std::vector<std::string>& options);
  // The same on a port that nothing held when it was picked; a few ports are
  // tried before giving up.
  static std::unique_ptr<VideoStandIn> onFreePort(const std::string& program,
                                                  const std::vector<std::string>& options);

  // A TCP port of 127.0.0.1 that nothing holds right now, below the ports
  // the system's own brokers search (54010 up) and the kernel's ephemeral
  // ones, and different from process to process.
  static int freePort();

  int port() const { return brokerPort; }
  // Stops it (SIGTERM) and reads the rest of its output: the lines it wrote
  // while running (with --trace, one per call) and its summary.
  VideoSummary stop(std::vector<std::string>* lines = nullptr);
  // Ends it at once (SIGKILL) and waits for it.
  void kill();
  // Sends it `signal` (SIGSTOP and SIGCONT hold it and let it go on, SIGUSR1
  // moves it to the next resolution).
  void signal(int signal) { process.signal(signal); }
  // Holds it (SIGSTOP) and returns once all of it is held: a call that
  // reaches it from then on waits. SIGCONT lets it go on.
  void hold();

 private:
  int brokerPort;
  ChildProcess process;
};

}  // namespace test
}  // namespace VQ

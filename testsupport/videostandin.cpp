#include "videostandin.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace VQ {
namespace test {

namespace {

const char kListening[] = "video: listening on ";
const char kSummaryFormat[] = "video: %ld frames, %lld bytes, %ld refused, checksum %16s";
constexpr int kFirstPort = 20000;
constexpr int kPortCount = 12000;
constexpr int kAttempts = 5;

// Binds without address reuse, so that a port that a closed connection still
// lingers on counts as taken too.
bool isFree(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound =
      ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return bound;
}

}  // namespace

VideoStandIn::VideoStandIn(const std::string& program, int port,
                           const std::vector<std::string>& options)
    : brokerPort(port),
      process(
          [&] {
            std::vector<std::string> argv = {program, "video", std::to_string(port)};
            argv.insert(argv.end(), options.begin(), options.end());
            return argv;
          }(),
          ChildProcess::Errors::Inherited, ChildProcess::Group::Own) {
  std::string line;
  while (process.readLine(line))
    if (line.rfind(kListening, 0) == 0) return;
  throw std::runtime_error("the stand-in's video device did not start on port " +
                           std::to_string(port) + " (exit status " +
                           std::to_string(process.wait()) + ")");
}

std::unique_ptr<VideoStandIn> VideoStandIn::onFreePort(const std::string& program,
                                                       const std::vector<std::string>& options) {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<VideoStandIn>(program, freePort(), options);
    } catch (const std::runtime_error&) {
      // Someone took the port between the check and the stand-in's bind.
      if (attempt == kAttempts) throw;
    }
  }
}

int VideoStandIn::freePort() {
  static std::atomic<int> next{static_cast<int>(::getpid()) * 37};
  for (int tried = 0; tried < kPortCount; ++tried) {
    const int port = kFirstPort + next++ % kPortCount;
    if (isFree(port)) return port;
  }
  throw std::runtime_error("no free port from " + std::to_string(kFirstPort));
}

VideoSummary VideoStandIn::stop(std::vector<std::string>* lines) {
  process.terminate();
  VideoSummary summary;
  bool found = false;
  std::string line;
  while (process.readLine(line)) {
    char checksum[17] = {};
    if (std::sscanf(line.c_str(), kSummaryFormat, &summary.frames, &summary.bytes, &summary.refused,
                    checksum) == 4) {
      summary.checksum = checksum;
      found = true;
    } else if (lines) {
      lines->push_back(line);
    }
  }
  const int status = process.wait();
  if (!found || status != 0)
    throw std::runtime_error("the stand-in's video device ended without its summary (exit status " +
                             std::to_string(status) + ")");
  return summary;
}

void VideoStandIn::hold() { process.hold(); }

void VideoStandIn::kill() {
  process.kill();
  process.wait();
}

}  // namespace test
}  // namespace VQ

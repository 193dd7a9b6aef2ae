/*
 * Parses the options, starts a broker on the loopback address, registers the video module with it
 * and polls until a signal, the loss of the parent process or the deadline ends the run. The
 * signal handlers just change two atomics; the polling loop acts on them, so no lock is taken and
 * nothing is printed inside a handler. On the way out, held calls are released first, then the
 * summary is written, then the broker is shut down.
 */
#include "videoservice.hxx"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <boost/make_shared.hpp>

#include <vqcommon/vqbroker.hxx>

#include "videodevice.hxx"

namespace ControlSoftware {

namespace {

const char kBrokerName[] = "ZEBko";
const char kLoopback[] = "127.0.0.1";
constexpr auto kPollPeriod = std::chrono::milliseconds(20);

std::atomic<bool> stopRequested{false};

extern "C" void requestVideoStop(int) { stopRequested = true; }

// The user changes the camera's resolution: the next of 0, 1, 2.
std::atomic<int> resolutionChanges{0};

// A count rather than a flag, so two signals handled within one poll period move the resolution
// two steps.
extern "C" void requestNextResolution(int) { ++resolutionChanges; }

// Leaves i on the value, so that the loop's own ++i goes past it. For "--camera 1 --trace", i goes
// from 0 to 1, "1" is returned and the loop continues at "--trace".
const std::string& optionValue(const std::vector<std::string>& options, std::size_t& i) {
  if (i + 1 >= options.size()) throw std::invalid_argument(options[i] + " needs a value");
  return options[++i];
}

int intOption(const std::vector<std::string>& options, std::size_t& i) {
  return std::stoi(optionValue(options, i));
}

struct Run {
  VideoDevice::Settings settings;
  long seconds = 600;  // an orphan or a forgotten stand-in ends by itself
};

// When an option is repeated, the last value stands.
Run parse(const std::vector<std::string>& options) {
  Run run;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    if (option == "--camera")
      run.settings.camera = intOption(options, i);
    else if (option == "--resolution")
      run.settings.resolution = intOption(options, i);
    else if (option == "--cycle")
      run.settings.cycle = intOption(options, i);
    else if (option == "--refuse-sizes")
      run.settings.refuseSizes = true;
    else if (option == "--hang")
      run.settings.hangIn = optionValue(options, i);
    else if (option == "--trace")
      run.settings.trace = true;
    else if (option == "--seconds")
      run.seconds = intOption(options, i);
    else
      throw std::invalid_argument("unknown video option '" + option + "'");
  }
  if (run.seconds <= 0) throw std::invalid_argument("--seconds must be positive");
  return run;
}

}  // namespace

int serveVideoDevice(int port, const std::vector<std::string>& options) {
  if (port <= 0 || port > 65535) throw std::invalid_argument("the video device needs a TCP port");
  const Run run = parse(options);
  // Installed before the broker starts, so a stop request during startup is remembered and ends
  // the loop at its first test.
  std::signal(SIGTERM, requestVideoStop);
  std::signal(SIGINT, requestVideoStop);
  std::signal(SIGUSR1, requestNextResolution);

  // Only the loopback address: the host is on this machine.
  const boost::shared_ptr<VQ::VQBroker> broker =
      VQ::VQBroker::createBroker(kBrokerName, kLoopback, port, "", 0, 0, "", true);
  // Checked before the module is registered; the broker is shut down first because the exception
  // leaves this function.
  if (broker->getPort() != port) {
    broker->shutdown();
    throw std::runtime_error("the broker did not take port " + std::to_string(port));
  }
  const auto device = boost::make_shared<VideoDevice>(broker, run.settings);
  device->registerWithBroker();
  device->init();
  std::cout << "video: listening on " << kLoopback << ":" << port << ", camera "
            << run.settings.camera << ", resolution " << run.settings.resolution << std::endl;

  const pid_t parent = ::getppid();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.seconds);
  int changesSeen = 0;
  while (!stopRequested && ::getppid() == parent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollPeriod);
    // The count is loaded once per pass; later signals wait for the next one. With 3 changes asked
    // for and 1 seen, nextResolution() runs twice.
    for (const int changes = resolutionChanges.load(); changesSeen < changes; ++changesSeen)
      device->nextResolution();
  }

  // Without this a held call could go on waiting for up to 120 seconds while the broker is being
  // shut down.
  device->release();
  const VideoDevice::Statistics statistics = device->statistics();
  // A held call let go just now may still write its trace line.
  device->say("video: " + std::to_string(statistics.frames) + " frames, " +
              std::to_string(statistics.bytes) + " bytes, " + std::to_string(statistics.refused) +
              " refused, checksum " + statistics.checksum);
  broker->shutdown();
  return 0;
}

}  // namespace ControlSoftware

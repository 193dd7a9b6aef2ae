// Plays the robot simulator: builds a robot, opens the simulated hardware
// interface on it, starts the stand-in control software beside it echoing each
// joint's position back as its command, runs a bounded number of simulation
// steps and says what crossed the shared table. Then it sends camera frames to
// the stand-in's video device, which moves through its three resolutions, and
// says what crossed the broker road.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "childprocess.hxx"
#include "framechecksum.hxx"
#include "videostandin.hxx"
#include <examplerobot/camerapattern.hxx>
#include <examplerobot/examplerobot.hxx>
#include <vqzebsim/halinterface.hxx>

namespace {

constexpr int kDefaultPort = 9559;
constexpr int kSteps = 200;
constexpr auto kStepPeriod = std::chrono::milliseconds(5);
constexpr auto kCatchUpTime = std::chrono::seconds(2);
constexpr int kFramesPerResolution = 30;
constexpr int kResolutions = 3;
// A few refused frames are allowed for before the camera run gives up.
constexpr int kFrameAttempts = kResolutions * kFramesPerResolution + 10;

typedef std::chrono::steady_clock Clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// True once every joint's command equals the position sent last.
bool commandsCaughtUp(Example::ExampleRobot& robot, Sim::HALInterface& hal, int lastStep) {
  const auto deadline = std::chrono::steady_clock::now() + kCatchUpTime;
  for (;;) {
    robot.step(hal, lastStep);  // the same positions again, and the commands read anew
    if (robot.lastCommands() == robot.lastPositions()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kStepPeriod);
  }
}

// What crossed at one image size.
struct CameraTally {
  int frames = 0;
  long long bytes = 0;
  double seconds = 0;  // asking the size and sending, frame by frame
};

const char* sizeName(int bytes) {
  switch (bytes) {
    case 57600:
      return "160x120";
    case 230400:
      return "320x240";
    case 921600:
      return "640x480";
    default:
      return "no size";
  }
}

// Ends with the interface: the host lets go of its connection before the
// control software stops, so that the port is free again at once for the
// next run (the side that closes first keeps the port's closed connection
// for a while).
bool sendCameraFrames(Example::ExampleRobot& robot, std::unique_ptr<Sim::HALInterface> hal,
                      int port) {
  // The video device moves to its next resolution after each run of frames,
  // as when the user changes the camera's setting; the host follows through
  // cameraBufferSize on every frame.
  VQ::test::VideoStandIn video(VQ_CONTROL_SOFTWARE, port,
                               {"--cycle", std::to_string(kFramesPerResolution)});
  std::cout << "control software: video device listening on 127.0.0.1:" << port << std::endl;

  const Clock::time_point first = Clock::now();
  const std::string camera = hal->activeCamera();
  std::printf("active camera: %s (the first camera call starts the library's broker: %.2f s)\n",
              camera.empty() ? "none" : camera.c_str(), secondsSince(first));

  Example::CameraPattern pattern;
  VQ::test::FrameChecksum checksum;
  std::map<int, CameraTally> tallies;
  int refused = 0;
  auto complete = [&tallies] {
    int sizes = 0;
    for (const auto& tally : tallies) sizes += tally.second.frames >= kFramesPerResolution ? 1 : 0;
    return sizes == kResolutions;
  };
  for (int index = 0; index < kFrameAttempts && !complete(); ++index) {
    const Clock::time_point start = Clock::now();
    const int bytes = hal->cameraBufferSize();
    const std::vector<unsigned char>& image = pattern.frame(bytes, index);
    const bool sent = hal->sendCameraSensorValue(robot.camera, image.data());
    const double seconds = secondsSince(start);
    if (!sent) {
      ++refused;
      continue;
    }
    checksum.add(image.data(), image.size());
    CameraTally& tally = tallies[bytes];
    ++tally.frames;
    tally.bytes += bytes;
    tally.seconds += seconds;
  }
  hal.reset();
  const VQ::test::VideoSummary summary = video.stop();

  int frames = 0;
  for (const auto& entry : tallies) {
    const CameraTally& tally = entry.second;
    frames += tally.frames;
    std::printf("camera %s: %d frames, %lld bytes, %.1f frames per second (%.2f ms a frame)\n",
                sizeName(entry.first), tally.frames, tally.bytes, tally.frames / tally.seconds,
                1000 * tally.seconds / tally.frames);
  }
  std::cout << "camera: " << refused << " frames refused; the control software took "
            << summary.frames << " frames, " << summary.bytes << " bytes, refused "
            << summary.refused << std::endl;
  const bool match = summary.checksum == checksum.text();
  std::cout << "camera checksum: host " << checksum.text() << ", control software "
            << summary.checksum << (match ? " (they match)" : " (they differ)") << std::endl;
  return complete() && refused == 0 && match && summary.frames == frames && summary.refused == 0;
}

int run(int port) {
  Example::ExampleRobot robot;
  auto owned = std::make_unique<Sim::HALInterface>(&robot.model, port);
  Sim::HALInterface& hal = *owned;
  std::cout << "robot: " << robot.jointCount() << " joints, " << robot.footPressures.size()
            << " foot pressure sensors, 1 inertial unit, " << robot.sonars.size() << " sonars, "
            << robot.bumpers.size() << " bumpers, 1 camera; shared table hal-sim" << port
            << std::endl;

  VQ::test::ChildProcess controlSoftware(
      {VQ_CONTROL_SOFTWARE, "echo", std::to_string(port), "60000", "1"});
  std::string line;
  if (!controlSoftware.readLine(line)) {
    std::cerr << "example_host: the control software did not start" << std::endl;
    return 1;
  }
  std::cout << "control software: " << line << std::endl;

  Example::StepCounts total;
  for (int step = 0; step < kSteps; ++step) {
    const Example::StepCounts counts = robot.step(hal, step);
    total.sent += counts.sent;
    total.refused += counts.refused;
    total.fetched += counts.fetched;
    std::this_thread::sleep_for(kStepPeriod);
  }
  const bool caughtUp = commandsCaughtUp(robot, hal, kSteps - 1);

  std::cout << kSteps << " steps: " << total.sent << " sensor values sent, " << total.refused
            << " refused, " << total.fetched << " actuator commands fetched" << std::endl;
  for (std::size_t j : {std::size_t{0}, robot.angleJoints.size()}) {
    const std::string& name = j < robot.angleJoints.size() ? robot.angleJoints[j].sensor->name()
                                                           : robot.coupledJoints[0].sensor->name();
    std::printf("%s: position sent %.4f, command fetched %.4f\n", name.c_str(),
                static_cast<double>(robot.lastPositions()[j]),
                static_cast<double>(robot.lastCommands()[j]));
  }
  std::cout << (caughtUp ? "every joint's command followed its position"
                         : "the commands did not follow the positions")
            << std::endl;

  controlSoftware.terminate();
  const int status = controlSoftware.wait();
  while (controlSoftware.readLine(line)) std::cout << "control software: " << line << std::endl;

  const bool framesCrossed = sendCameraFrames(robot, std::move(owned), port);
  return caughtUp && total.refused == 0 && status == 0 && framesCrossed ? 0 : 1;
}

void printUsage(std::ostream& out) {
  out << "usage: example_host [port]\n"
         "  Runs a simulated robot against the stand-in control software: joints and\n"
         "  sensors through the shared table hal-sim<port>, camera frames to its video\n"
         "  device on 127.0.0.1:<port>. The port defaults to "
      << kDefaultPort << "." << std::endl;
}

// The port argument as a whole number from 1 to 65535, or 0.
int parsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int port = std::stoi(text);
  return port <= 65535 ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
    printUsage(argc > 2 ? std::cerr : std::cout);
    return argc > 2 ? 2 : 0;
  }
  const int port = argc == 2 ? parsePort(argv[1]) : kDefaultPort;
  if (port == 0) {
    std::cerr << "example_host: the port must be a number from 1 to 65535, not \"" << argv[1]
              << "\"" << std::endl;
    printUsage(std::cerr);
    return 2;
  }
  try {
    return run(port);
  } catch (const std::exception& e) {
    std::cerr << "example_host: " << e.what() << std::endl;
    return 1;
  }
}

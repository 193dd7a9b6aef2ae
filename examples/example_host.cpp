// Plays the robot simulator: builds a robot, opens the simulated hardware
// interface on it, starts the stand-in control software beside it echoing each
// joint's position back as its command, runs a bounded number of simulation
// steps and says what crossed the shared table.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <controlsoftware/childprocess.hxx>
#include <examplerobot/examplerobot.hxx>
#include <vqzebsim/halinterface.hxx>

namespace {

constexpr int kDefaultPort = 9559;
constexpr int kSteps = 200;
constexpr auto kStepPeriod = std::chrono::milliseconds(5);
constexpr auto kCatchUpTime = std::chrono::seconds(2);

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

int run(int port) {
  Example::ExampleRobot robot;
  Sim::HALInterface hal(&robot.model, port);
  std::cout << "robot: " << robot.jointCount() << " joints, " << robot.footPressures.size()
            << " foot pressure sensors, 1 inertial unit, " << robot.sonars.size() << " sonars, "
            << robot.bumpers.size() << " bumpers; shared table hal-sim" << port << std::endl;

  ControlSoftware::ChildProcess controlSoftware(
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
                static_cast<double>(robot.lastPositions()[j]), static_cast<double>(robot.lastCommands()[j]));
  }
  std::cout << (caughtUp ? "every joint's command followed its position" : "the commands did not follow the positions")
            << std::endl;

  controlSoftware.terminate();
  const int status = controlSoftware.wait();
  while (controlSoftware.readLine(line)) std::cout << "control software: " << line << std::endl;
  return caughtUp && total.refused == 0 && status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc > 1 ? std::stoi(argv[1]) : kDefaultPort);
  } catch (const std::exception& e) {
    std::cerr << "example_host: " << e.what() << std::endl;
    return 1;
  }
}

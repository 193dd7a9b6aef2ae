// The table as the control software's device layer sees it: a separate
// process that maps the segment by name and reads and writes it through its
// own definition of the bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.hxx"
#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

namespace {

using VQ::test::ChildProcess;

// Members are initialized in the order of their declaration: the model gets its devices before
// `hal` is built on it. `hal` is declared last and so is destroyed first, while the model it was
// given still exists. Keep that order when adding members.
class AcrossProcesses : public testing::Test {
 protected:
  AcrossProcesses()
      : model(VQ::test::kValidConfig),
        headYaw(model.add<Sim::AngleSensor>("HeadYaw")),
        imu(model.add<Sim::InertialSensor>("InertialSensor")),
        sonar(model.add<Sim::SonarSensor>("Sonar/US2")),
        headYawCommand(model.add<Sim::AngleActuator>("HeadYaw")),
        kneeCommand(model.add<Sim::AngleActuator>("LKneePitch")),
        port(VQ::test::uniquePort()),
        hal(&model, port) {}

  // Runs `vq_control_software <command> <port> <arguments...>` to its end.
  ChildProcess::Result controlSoftware(const std::string& command,
                                       const std::vector<std::string>& arguments = {}) {
    // The port always comes third, so controlSoftware("set", {"LKneePitch", "0.75"}) runs the
    // program with set, the port, LKneePitch and 0.75.
    std::vector<std::string> argv = {VQ_CONTROL_SOFTWARE, command, std::to_string(port)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess::run(argv);
  }

  Sim::Model model;
  const Sim::AngleSensor& headYaw;
  const Sim::InertialSensor& imu;
  const Sim::SonarSensor& sonar;
  const Sim::AngleActuator& headYawCommand;
  const Sim::AngleActuator& kneeCommand;
  int port;
  Sim::HALInterface hal;
};

TEST_F(AcrossProcesses, DeviceLayerSeesInitialNaNsTheTerminatorAndSentValues) {
  ASSERT_TRUE(hal.sendAngleSensorValue(&headYaw, 0.5f));
  // The vector has its full size from the start. Growing it while addresses are collected could
  // move the floats and leave the earlier pointers dangling.
  std::vector<float> sonarValues(10);
  std::vector<const float*> addresses;
  for (int i = 0; i < 10; ++i) {
    // Multiples of 0.25 are exact in binary, so the values print as 0, 0.25 up to 2.25 and can be
    // compared as text.
    sonarValues[i] = 0.25f * i;
    addresses.push_back(&sonarValues[i]);
  }
  ASSERT_TRUE(hal.sendSonarSensorValues(&sonar, addresses));

  const auto dump = controlSoftware("dump");
  ASSERT_EQ(dump.status, 0) << dump.output;
  // The third column is 0 for the sensor keys and 1 for the actuator keys. One joint sensor, seven
  // inertial values and two actuators fill slots 0 to 9, which puts the terminator at 10. Slots
  // nobody has written show nan. The sonar's ten values form an array with an index of its own,
  // outside that count.
  const std::string expected =
      "segment\t164352\n"
      "single\t0\t0\t0.5\tHeadYaw/Position/Sensor\n"
      "single\t1\t0\tnan\tInertialSensor/AngleX/Sensor\n"
      "single\t2\t0\tnan\tInertialSensor/AngleY/Sensor\n"
      "single\t3\t0\tnan\tInertialSensor/AccX/Sensor\n"
      "single\t4\t0\tnan\tInertialSensor/AccY/Sensor\n"
      "single\t5\t0\tnan\tInertialSensor/AccZ/Sensor\n"
      "single\t6\t0\tnan\tInertialSensor/GyrX/Sensor\n"
      "single\t7\t0\tnan\tInertialSensor/GyrY/Sensor\n"
      "single\t8\t1\tnan\tHeadYaw/Position/Actuator\n"
      "single\t9\t1\tnan\tLKneePitch/Position/Actuator\n"
      "terminator\t10\tzero\n"
      "array\t0\t0\t10\t0\t0.25\t0.5\t0.75\t1\t1.25\t1.5\t1.75\t2\t2.25\tUS/Right/Sensor\n";
  EXPECT_EQ(dump.output, expected);
}

TEST_F(AcrossProcesses, HostFetchesWhatTheDeviceLayerWrote) {
  const auto set = controlSoftware("set", {"LKneePitch/Position/Actuator", "-1.25"});
  ASSERT_EQ(set.status, 0);
  EXPECT_EQ(hal.fetchAngleActuatorValue(&kneeCommand), -1.25f);
  // The untouched slot must still hold its initial NaN, which shows that the write hit the knee's
  // slot alone.
  EXPECT_TRUE(std::isnan(hal.fetchAngleActuatorValue(&headYawCommand)))
      << "another slot was written";

  const auto refused = controlSoftware("set", {"HeadYaw/Position/Sensor", "1"});
  EXPECT_EQ(refused.status, 1) << "the device layer wrote a sensor slot";
}

TEST_F(AcrossProcesses, DeviceLayerReadsTheConfigurationText) {
  const auto config = controlSoftware("config");
  ASSERT_EQ(config.status, 0);
  EXPECT_EQ(config.output, VQ::test::kValidConfig);
}

TEST_F(AcrossProcesses, EchoSendsEachJointsSensorValueBack) {
  ChildProcess echo({VQ_CONTROL_SOFTWARE, "echo", std::to_string(port), "5000", "1"});
  std::string line;
  // Waiting for this line makes sure the echo is running before a value is sent. It counts one
  // joint because HeadYaw has both a sensor and an actuator, while LKneePitch has only an
  // actuator.
  ASSERT_TRUE(echo.readLine(line));
  EXPECT_EQ(line, "echo: ready, 1 joints");

  ASSERT_TRUE(hal.sendAngleSensorValue(&headYaw, 0.125f));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  float fetched = hal.fetchAngleActuatorValue(&headYawCommand);
  // The slot starts as NaN, and NaN compares unequal to everything, so the loop also keeps waiting
  // while nothing has been written. The deadline ends it after three seconds if the echo stays
  // away.
  while (fetched != 0.125f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fetched = hal.fetchAngleActuatorValue(&headYawCommand);
  }
  EXPECT_EQ(fetched, 0.125f) << "the echo never reached the actuator slot";
  EXPECT_TRUE(std::isnan(hal.fetchAngleActuatorValue(&kneeCommand)))
      << "a joint without sensor was echoed";

  echo.terminate();
  // A status of 0 means that the echo handled the signal and left by itself; death by SIGTERM
  // would give 128 + 15 = 143.
  EXPECT_EQ(echo.wait(), 0);
  // The last line can still be read after the child has ended, because the pipe keeps what was
  // written until it is read.
  ASSERT_TRUE(echo.readLine(line));
  EXPECT_EQ(line.rfind("echo: ", 0), 0u) << line;
}

TEST(AcrossProcessesWithoutHost, SegmentIsGoneOnceTheHostIsDestroyed) {
  const int port = VQ::test::uniquePort();
  {
    Sim::Model model(VQ::test::kValidConfig);
    Sim::HALInterface hal(&model, port);
    // This dump must succeed while the host lives; without it, the failure below could have some
    // other cause than the missing segment.
    EXPECT_EQ(ChildProcess::run({VQ_CONTROL_SOFTWARE, "dump", std::to_string(port)}).status, 0);
  }
  const auto late = ChildProcess::run({VQ_CONTROL_SOFTWARE, "dump", std::to_string(port)});
  EXPECT_EQ(late.status, 1) << "the segment outlived its interface: " << late.output;
}

// What a newcomer types after reading dump: a device name stands for its one
// slot, and a name that fits none or several gets the keys to choose from.
TEST_F(AcrossProcesses, GetAndSetTakeDeviceNamesOrListTheKeys) {
  ASSERT_TRUE(hal.sendAngleSensorValue(&headYaw, 0.5f));
  // LKneePitch has a single slot, so the device name is enough. HeadYaw has two, and get cannot
  // choose between them, but set looks only at actuator slots and finds one.
  EXPECT_EQ(controlSoftware("set", {"LKneePitch", "0.75"}).status, 0);
  EXPECT_FLOAT_EQ(hal.fetchAngleActuatorValue(&kneeCommand), 0.75f);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {{"get", "LKneePitch"}, 0, ""},
      {{"get", "HeadYaw"},
       1,
       "vq_control_software: 'HeadYaw' names several slots; the keys of that device's slots "
       "are:\n  HeadYaw/Position/Sensor\n  HeadYaw/Position/Actuator\n"},
      {{"set", "HeadYaw", "1"}, 0, ""},
      {{"set", "InertialSensor/AngleX/Sensor", "1"},
       1,
       "vq_control_software: 'InertialSensor/AngleX/Sensor' names no actuator slots; the keys of "
       "the table's actuator slots are:\n  HeadYaw/Position/Actuator\n  "
       "LKneePitch/Position/Actuator\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VQ_CONTROL_SOFTWARE, c.arguments[0], std::to_string(port)};
    argv.insert(argv.end(), c.arguments.begin() + 1, c.arguments.end());
    ChildProcess child(argv, ChildProcess::Errors::Piped);
    // Output is read to its end before waiting, since a child blocked on a full pipe would never
    // exit.
    const std::string output = child.readAll();
    EXPECT_EQ(child.wait(), c.status) << argv[1] << " " << argv[3] << ": " << output;
    EXPECT_EQ(child.errorOutput(), c.errors) << argv[1] << " " << argv[3];
  }
  // The knee still holds the 0.75 set at the start, and HeadYaw the 1 from the third case: the
  // refused commands changed neither.
  EXPECT_EQ(controlSoftware("get", {"LKneePitch"}).output, "0.75\n");
  EXPECT_FLOAT_EQ(hal.fetchAngleActuatorValue(&headYawCommand), 1.0f);
}

TEST(ControlSoftwareHelp, PrintsTheUsageAndSucceeds) {
  const ChildProcess::Result help = ChildProcess::run({VQ_CONTROL_SOFTWARE, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: vq_control_software <command> <port>", 0), 0u) << help.output;
}

}  // namespace

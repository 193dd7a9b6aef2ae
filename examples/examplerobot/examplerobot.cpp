/*
 * Registers a simulated robot's devices in a model from tables of names, then plays single steps
 * of it against a HALInterface. The constructor keeps the pointer to each device it adds, and
 * step() names devices to the interface by these pointers. Readings are computed from the step
 * index alone, so a run can be repeated exactly. Positions and commands share one numbering: angle
 * joints first, coupled joints after them.
 */
#include "examplerobot.hxx"

#include <cmath>

namespace Example {

namespace {

// The first Preference needs its non-empty memoryName: isBxmConfigFile() turns the text down
// without it, and HALCommunication's constructor then throws.
const char kConfigFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<ModulePreference xmlns=\"\" schemaLocation=\"\" name=\"Device\">\n"
    "  <Preference name=\"SubDeviceList\" memoryName=\"Device/SubDeviceList\" "
    "description=\"devices of the simulated robot\" />\n"
    "  <Preference name=\"Type\" memoryName=\"RobotConfig/Body/Type\" value=\"Simulated\" />\n"
    "</ModulePreference>\n";

const char* const kAngleJoints[] = {
    "HeadYaw",    "HeadPitch", "LShoulderPitch", "LShoulderRoll", "LElbowYaw",  "LElbowRoll",
    "LWristYaw",  "LHand",     "RShoulderPitch", "RShoulderRoll", "RElbowYaw",  "RElbowRoll",
    "RWristYaw",  "RHand",     "LHipRoll",       "LHipPitch",     "LKneePitch", "LAnklePitch",
    "LAnkleRoll", "RHipRoll",  "RHipPitch",      "RKneePitch",    "RAnklePitch"};
const char* const kCoupledJoints[] = {"LHipYawPitch", "RHipYawPitch"};
// Foot, then front or rear at character 4, then left or right at character 5.
const char* const kFootPressures[] = {"LFsrFL", "LFsrFR", "LFsrRL", "LFsrRR",
                                      "RFsrFL", "RFsrFR", "RFsrRL", "RFsrRR"};
// Character 8 picks the side: '2' right, '4' left.
const char* const kSonars[] = {"Sonar/US2", "Sonar/US4"};
const char* const kBumpers[] = {"BumperLFootLeft", "BumperLFootRight", "BumperRFootLeft",
                                "BumperRFootRight"};

// N is deduced from the table, so a name added there becomes a device with no count to update.
template <class Device, std::size_t N>
std::vector<const Device*> addAll(Sim::Model& model, const char* const (&names)[N]) {
  std::vector<const Device*> devices;
  for (const char* name : names) devices.push_back(&model.add<Device>(name));
  return devices;
}

template <class SensorType, class ActuatorType, std::size_t N>
std::vector<ExampleRobot::Joint<SensorType, ActuatorType>> addJoints(
    Sim::Model& model, const char* const (&names)[N]) {
  std::vector<ExampleRobot::Joint<SensorType, ActuatorType>> joints;
  // Braces evaluate left to right, so each sensor is added before the actuator of the same name.
  for (const char* name : names)
    joints.push_back({&model.add<SensorType>(name), &model.add<ActuatorType>(name)});
  return joints;
}

// The result points into the caller's array, which must outlive every use of it.
std::vector<const float*> addressesOf(const float* values, std::size_t count) {
  std::vector<const float*> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) addresses.push_back(&values[i]);
  return addresses;
}

}  // namespace

// Members are initialised in the order the class declares them: the model before the devices added
// to it, and both joint lists before jointCount() sizes the arrays, here to 23 + 2 = 25.
ExampleRobot::ExampleRobot()
    : model(kConfigFile),
      angleJoints(addJoints<Sim::AngleSensor, Sim::AngleActuator>(model, kAngleJoints)),
      coupledJoints(addJoints<Sim::CoupledSensor, Sim::CoupledActuator>(model, kCoupledJoints)),
      footPressures(addAll<Sim::FSRSensor>(model, kFootPressures)),
      inertial(&model.add<Sim::InertialSensor>("InertialSensor")),
      sonars(addAll<Sim::SonarSensor>(model, kSonars)),
      bumpers(addAll<Sim::BumperSensor>(model, kBumpers)),
      camera(&model.add<Sim::CameraSensor>("CameraTop")),
      positions(jointCount(), 0.0f),
      commands(jointCount(), NAN),
      inertialValues{},
      sonarValues{} {}

StepCounts ExampleRobot::step(Sim::HALInterface& hal, int index) {
  StepCounts counts;
  // A refused send counts once whatever its size, an accepted one by its values: a sonar adds 10
  // to sent or 1 to refused. With nothing refused, a step sends 25 + 8 + 7 + 20 + 4 = 64.
  auto count = [&counts](bool sent, std::size_t values) {
    if (sent)
      counts.sent += values;
    else
      ++counts.refused;
  };
  const float t = 0.01f * static_cast<float>(index);
  const float sinT = std::sin(t);
  const float cosT = std::cos(t);

  std::size_t j = 0;
  for (const auto& joint : angleJoints) {
    // The offset by j keeps the joints apart: at index 0, joint 0 gets 0 and joint 2 gets 0.5 *
    // sin(0.6), about 0.28.
    positions[j] = 0.5f * std::sin(t + 0.3f * static_cast<float>(j));
    count(hal.sendAngleSensorValue(joint.sensor, positions[j]), 1);
    commands[j++] = hal.fetchAngleActuatorValue(joint.actuator);
  }
  for (const auto& joint : coupledJoints) {
    positions[j] = -0.2f * sinT;
    count(hal.sendCoupledSensorValue(joint.sensor, positions[j]), 1);
    commands[j++] = hal.fetchCoupledActuatorValue(joint.actuator);
  }
  for (const Sim::FSRSensor* fsr : footPressures)
    count(hal.sendFSRSensorValue(fsr, 1.2f + 0.1f * cosT), 1);
  for (int i = 0; i < 7; ++i) inertialValues[i] = 0.01f * static_cast<float>(i) * sinT;
  count(hal.sendInertialSensorValues(inertial, addressesOf(inertialValues, 7)), 7);
  for (std::size_t s = 0; s < sonars.size(); ++s) {
    for (int i = 0; i < 10; ++i) sonarValues[s][i] = 0.3f + 0.05f * static_cast<float>(i);
    count(hal.sendSonarSensorValues(sonars[s], addressesOf(sonarValues[s], 10)), 10);
  }
  for (const Sim::BumperSensor* bumper : bumpers) count(hal.sendBumperSensorValue(bumper, 0.0f), 1);

  // HALCommunication fills new records with NaN, so NaN means no command has been written yet; any
  // number counts, 0 included.
  for (float command : commands)
    if (!std::isnan(command)) ++counts.fetched;
  return counts;
}

}  // namespace Example

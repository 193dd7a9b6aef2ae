#pragma once
// A small but realistic simulated robot: 25 joints with position sensors and
// actuators (the two hip yaw-pitch joints coupled), eight foot pressure
// sensors, an inertial unit, two sonars, four bumpers and a camera. The example
// host and the benchmark both drive it through one simulation step; the
// camera's images go separately (CameraPattern).

#include <cstddef>
#include <vector>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

namespace Example {

// What crossed in one step.
struct StepCounts {
  std::size_t sent = 0;     // sensor values written
  std::size_t refused = 0;  // sends the interface refused
  std::size_t fetched = 0;  // actuator commands read that the device layer had written
};

class ExampleRobot {
 public:
  ExampleRobot();

  // Every sensor reading of step `index` in, every actuator command out.
  StepCounts step(Sim::HALInterface& hal, int index);

  // The joint position sent last for each joint, and the command fetched last.
  const std::vector<float>& lastPositions() const { return positions; }
  const std::vector<float>& lastCommands() const { return commands; }

  template <class SensorType, class ActuatorType>
  struct Joint {
    const SensorType* sensor;
    const ActuatorType* actuator;
  };

  Sim::Model model;
  std::vector<Joint<Sim::AngleSensor, Sim::AngleActuator>> angleJoints;
  std::vector<Joint<Sim::CoupledSensor, Sim::CoupledActuator>> coupledJoints;
  std::vector<const Sim::FSRSensor*> footPressures;
  const Sim::InertialSensor* inertial;
  std::vector<const Sim::SonarSensor*> sonars;
  std::vector<const Sim::BumperSensor*> bumpers;
  const Sim::CameraSensor* camera;

  std::size_t jointCount() const { return angleJoints.size() + coupledJoints.size(); }

 private:
  std::vector<float> positions;
  std::vector<float> commands;
  float inertialValues[7];
  float sonarValues[2][10];
};

}  // namespace Example

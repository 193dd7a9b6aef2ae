#pragma once
// The typed devices that the simulator hands to the simulated hardware
// interface. Each carries its usual type and data size; the data size can be
// given to model a device whose description disagrees with its kind.

#include <vqrobotmodel/actuator.hxx>
#include <vqrobotmodel/sensor.hxx>

namespace Sim {

class AngleSensor : public Sensor {
 public:
  explicit AngleSensor(std::string name, int dataSize = 4);
  ~AngleSensor() override;
};

class CoupledSensor : public Sensor {
 public:
  explicit CoupledSensor(std::string name, int dataSize = 4);
  ~CoupledSensor() override;
};

// Ten distances in one reading.
class SonarSensor : public Sensor {
 public:
  explicit SonarSensor(std::string name, int dataSize = 40);
  ~SonarSensor() override;
};

class FSRSensor : public Sensor {
 public:
  explicit FSRSensor(std::string name, int dataSize = 4);
  ~FSRSensor() override;
};

// Two angles, three accelerations and two rates in one reading.
class InertialSensor : public Sensor {
 public:
  explicit InertialSensor(std::string name, int dataSize = 28);
  ~InertialSensor() override;
};

class BumperSensor : public Sensor {
 public:
  explicit BumperSensor(std::string name, int dataSize = 4);
  ~BumperSensor() override;
};

// One RGB image of 640 x 480 pixels at most.
class CameraSensor : public Sensor {
 public:
  explicit CameraSensor(std::string name, int dataSize = 640 * 480 * 3);
  ~CameraSensor() override;
};

class AngleActuator : public Actuator {
 public:
  explicit AngleActuator(std::string name, int dataSize = 4);
  ~AngleActuator() override;
};

class CoupledActuator : public Actuator {
 public:
  explicit CoupledActuator(std::string name, int dataSize = 4);
  ~CoupledActuator() override;
};

}  // namespace Sim

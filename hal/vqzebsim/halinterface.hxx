#pragma once
// The one class that libvqzebsim.so exports. A robot simulator builds one on
// its robot model and the port of the control software's broker, then pushes
// sensor readings in and pulls actuator commands out; they cross the
// shared-memory segment "hal-sim<port>". Every call runs on the caller's
// thread and returns when done. Copies share one implementation.

#include <vector>

#include <boost/intrusive_ptr.hpp>

#define VQZEBSIM_EXPORT __attribute__((visibility("default")))

namespace Sim {

class Model;
class AngleSensor;
class BumperSensor;
class CoupledSensor;
class FSRSensor;
class InertialSensor;
class SonarSensor;
class AngleActuator;
class CoupledActuator;
class HALCommunication;

class VQZEBSIM_EXPORT HALInterface {
 public:
  // Throws std::invalid_argument when the model's configuration text is not
  // one the control software can read or the model does not fit the table.
  HALInterface(const Model* model, int port);
  HALInterface(const HALInterface& other);
  ~HALInterface();
  HALInterface& operator=(const HALInterface& other);

  bool sendAngleSensorValue(const AngleSensor* sensor, float value);
  bool sendBumperSensorValue(const BumperSensor* sensor, float value);
  bool sendCoupledSensorValue(const CoupledSensor* sensor, float value);
  bool sendFSRSensorValue(const FSRSensor* sensor, float value);
  bool sendInertialSensorValues(const InertialSensor* sensor, std::vector<const float*> values);
  bool sendSonarSensorValues(const SonarSensor* sensor, std::vector<const float*> values);

  float fetchAngleActuatorValue(const AngleActuator* actuator);
  float fetchCoupledActuatorValue(const CoupledActuator* actuator);

 private:
  // One pointer, counted: the last handle destroys the implementation.
  boost::intrusive_ptr<HALCommunication> impl_;
};

}  // namespace Sim

#include <vqzebsim/halinterface.hxx>

#include <new>
#include <stdexcept>
#include <string>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>

#include "halcommunication.hxx"

namespace Sim {

namespace {

const std::string kNotConstructedText =
    "Could not query HALInterface as it seems not correctly constructed.";

[[noreturn]] __attribute__((noinline, cold)) void refuseNull(const char* what) {
  throw std::invalid_argument(std::string("HALInterface was given a null ") + what);
}

// The host's pointers are outside input: a null one is refused, not followed.
// Inline, with the refusal out of line, since every send and fetch of a
// simulation step passes through here.
template <class T>
inline __attribute__((always_inline)) const T* required(const T* pointer, const char* what) {
  if (__builtin_expect(!pointer, 0)) refuseNull(what);
  return pointer;
}

HALCommunication& communication(const boost::intrusive_ptr<HALCommunication>& impl) {
  if (!impl) throw std::runtime_error(kNotConstructedText);
  return *impl;
}

bool sendOne(const boost::intrusive_ptr<HALCommunication>& impl, const Sensor* sensor,
             float value) {
  return communication(impl).sendSensorValue(sensor, value);
}

}  // namespace

// A failed allocation leaves the handle empty rather than throwing: every
// member then answers with kNotConstructedText.
HALInterface::HALInterface(const Model* model, int port)
    : impl(new (std::nothrow) HALCommunication(required(model, "model"), port)) {}

HALInterface::HALInterface(const HALInterface& other) = default;
HALInterface::~HALInterface() = default;
HALInterface& HALInterface::operator=(const HALInterface& other) = default;

bool HALInterface::sendAngleSensorValue(const AngleSensor* sensor, float value) {
  return sendOne(impl, required(sensor, "sensor"), value);
}

bool HALInterface::sendBumperSensorValue(const BumperSensor* sensor, float value) {
  return sendOne(impl, required(sensor, "sensor"), value);
}

bool HALInterface::sendCoupledSensorValue(const CoupledSensor* sensor, float value) {
  return sendOne(impl, required(sensor, "sensor"), value);
}

bool HALInterface::sendFSRSensorValue(const FSRSensor* sensor, float value) {
  return sendOne(impl, required(sensor, "sensor"), value);
}

bool HALInterface::sendInertialSensorValues(const InertialSensor* sensor,
                                            std::vector<const float*> values) {
  return communication(impl).sendSensorValues(required(sensor, "sensor"), values.data(),
                                              values.size());
}

bool HALInterface::sendSonarSensorValues(const SonarSensor* sensor,
                                         std::vector<const float*> values) {
  return communication(impl).sendSensorValues(required(sensor, "sensor"), values.data(),
                                              values.size());
}

float HALInterface::fetchAngleActuatorValue(const AngleActuator* actuator) {
  return communication(impl).fetchAngleActuatorValue(required(actuator, "actuator"));
}

float HALInterface::fetchCoupledActuatorValue(const CoupledActuator* actuator) {
  return communication(impl).fetchCoupledActuatorValue(required(actuator, "actuator"));
}

// The sensor is not used, so a null one is not refused; a null image is
// refused by the camera road itself, with its message.
const std::string HALInterface::activeCamera() { return communication(impl).activeCamera(); }

int HALInterface::cameraBufferSize() { return communication(impl).cameraBufferSize(); }

bool HALInterface::sendCameraSensorValue(const CameraSensor* sensor, const unsigned char* image) {
  return communication(impl).sendCameraSensorValue(sensor, image);
}

}  // namespace Sim

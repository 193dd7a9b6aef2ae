#pragma once
// The one class that libvqzebsim.so exports. A robot simulator builds one on
// its robot model and the port of the control software's broker, then pushes
// sensor readings in and pulls actuator commands out; they cross the
// shared-memory segment "hal-sim<port>". Camera images go instead as remote
// calls to the control software's video-device module, reached through its
// broker at the same port on this host. Every call runs on the caller's
// thread and returns when done. Copies share one implementation.

#include <string>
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
class CameraSensor;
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

  // The camera members ask the control software on every call. While it is
  // not running they answer "", 0 and false without a message and try again
  // on the next call; the first call also starts the library's own broker,
  // which blocks the caller for at least half a second, once per process.
  // Each member returns within 10 seconds of the call, however many remote
  // calls it makes. One that ran out of time, or lost the connection, prints
  // one line; the members then answer "", 0 and false at once until the
  // control software answers again (asked in the background after a time-out),
  // which is announced by one more line. A call that the control software
  // answers with an error prints its message on standard output.
  //
  // "CameraTop", "CameraBottom", or "" for any other camera.
  const std::string activeCamera();
  // Bytes of one image at the resolution the control software expects:
  // 57600 (160x120), 230400 (320x240), 921600 (640x480), or 0. Three bytes a
  // pixel. What it answers is what the next sends read of the host's buffer.
  int cameraBufferSize();
  // Sends one image. `image` has no length of its own: no more than what
  // cameraBufferSize() last answered is read of it. When the control
  // software expects another size by now, nothing is sent, the answer is
  // false and one line says so: ask cameraBufferSize() again. A null image
  // gives false and the message. `sensor` is not used. False when the
  // control software refuses the size or the image.
  bool sendCameraSensorValue(const CameraSensor* sensor, const unsigned char* image);

 private:
  // One pointer, counted: the last handle destroys the implementation.
  boost::intrusive_ptr<HALCommunication> impl;
};

}  // namespace Sim

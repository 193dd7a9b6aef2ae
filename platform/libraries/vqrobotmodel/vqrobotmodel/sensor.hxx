#pragma once
// A sensor of a simulated robot, as the simulator's robot model describes it:
// a name, a type number that tells what it measures, and the size in bytes of
// one reading. The simulated hardware interface turns these into the keys of
// the control software's device layer.

#include <string>

namespace Sim {

class Sensor {
 public:
  // Any number may be stored: a type without a key rule is simply not shared.
  enum Type : int {
    ANGLE = 0,
    COUPLED = 1,
    SONAR = 2,
    NAMED = 3,  // the device's name is its key
    FSR = 4,
    INERTIAL = 5,
    BUMPER = 6,
    CAMERA = 7
  };

  Sensor(std::string name, Type type, int dataSize);
  virtual ~Sensor();
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;

  // Callers rely on this order of the two virtual operations.
  virtual const std::string& name() const;
  virtual int dataSize() const;

  Type type() const { return deviceType; }

 private:
  std::string deviceName;
  Type deviceType;
  int deviceDataSize;
};

}  // namespace Sim

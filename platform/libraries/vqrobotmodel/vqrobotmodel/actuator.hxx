#pragma once
// An actuator of a simulated robot: a name, a type number (0 and 1 are the
// position actuators) and the size in bytes of one command.

#include <string>

namespace Sim {

class Actuator {
 public:
  enum Type : int { ANGLE = 0, COUPLED = 1 };

  Actuator(std::string name, Type type, int dataSize);
  virtual ~Actuator();
  Actuator(const Actuator&) = delete;
  Actuator& operator=(const Actuator&) = delete;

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

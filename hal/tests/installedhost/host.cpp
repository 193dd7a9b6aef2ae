// A simulator's smallest use of the installed library: a model with one joint,
// the interface on it, the joint's position sent and its command fetched.

#include <unistd.h>

#include <cmath>
#include <iostream>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

int main() {
  Sim::Model model("<ModulePreference><Preference memoryName=\"Device\"/></ModulePreference>");
  const auto& sensor = model.add<Sim::AngleSensor>("HeadYaw");
  const auto& actuator = model.add<Sim::AngleActuator>("HeadYaw");
  // A port of this process alone, as the tests choose theirs.
  Sim::HALInterface hal(&model, 1000000 + static_cast<int>(::getpid()) * 64);
  const bool sent = hal.sendAngleSensorValue(&sensor, 0.5f);
  const float command = hal.fetchAngleActuatorValue(&actuator);  // nothing wrote it: NaN
  std::cout << "sent " << sent << ", command " << (std::isnan(command) ? "unset" : "set")
            << std::endl;
  return sent && std::isnan(command) ? 0 : 1;
}

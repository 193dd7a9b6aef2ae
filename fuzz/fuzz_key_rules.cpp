// Any device name and type number: the key rules give keys or refuse the name
// with std::out_of_range, and never read outside it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <vqrobotmodel/devices.hxx>

#include "halcommunication.hxx"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int type = static_cast<int>(data[0] % 10) - 1;
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  const Sim::Sensor sensor(name, static_cast<Sim::Sensor::Type>(type), 4);
  const Sim::Actuator actuator(name, static_cast<Sim::Actuator::Type>(type), 4);
  try {
    for (const std::string& key : Sim::HALCommunication::sensorKeys(&sensor))
      if (key.empty() && type != 3) __builtin_trap();  // only a name can be an empty key
  } catch (const std::out_of_range&) {
  }
  Sim::HALCommunication::actuatorKeys(&actuator);
  return 0;
}

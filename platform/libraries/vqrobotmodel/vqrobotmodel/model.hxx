#pragma once
// A simulated robot: its sensors and actuators in the order they were added,
// and its device configuration text (XML). The model owns its devices; a
// device that is both a sensor and an actuator is listed as both.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <vqrobotmodel/actuator.hxx>
#include <vqrobotmodel/sensor.hxx>

namespace Sim {

class Model {
 public:
  explicit Model(std::string configFile = std::string());
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Builds a device owned by the model and lists it as a sensor, an actuator
  // or both, by what it derives from.
  template <class Device, class... Args>
  const Device& add(Args&&... args) {
    static_assert(
        std::is_base_of<Sensor, Device>::value || std::is_base_of<Actuator, Device>::value,
        "a device is a sensor, an actuator or both");
    auto device = std::make_shared<const Device>(std::forward<Args>(args)...);
    if constexpr (std::is_base_of<Sensor, Device>::value) modelSensors.push_back(device.get());
    if constexpr (std::is_base_of<Actuator, Device>::value) modelActuators.push_back(device.get());
    devices.push_back(device);
    return *device;
  }

  void setConfigFile(std::string text);

  std::vector<const Sensor*> sensors() const;
  std::vector<const Actuator*> actuators() const;
  const std::string& configFile() const;

 private:
  std::string modelConfigFile;
  std::vector<const Sensor*> modelSensors;
  std::vector<const Actuator*> modelActuators;
  std::vector<std::shared_ptr<const void>> devices;
};

}  // namespace Sim

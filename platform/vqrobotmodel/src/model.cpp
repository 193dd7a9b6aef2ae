/*
 * Keeps a robot model's configuration text and returns its sensor and actuator lists by value, as
 * pointers to objects that are not copied.
 */
#include <vqrobotmodel/model.hxx>

namespace Sim {

Model::Model(std::string configFile) : configFile_(std::move(configFile)) {}
Model::~Model() = default;

void Model::setConfigFile(std::string text) { configFile_ = std::move(text); }

std::vector<const Sensor*> Model::sensors() const { return sensors_; }
std::vector<const Actuator*> Model::actuators() const { return actuators_; }
const std::string& Model::configFile() const { return configFile_; }

}  // namespace Sim

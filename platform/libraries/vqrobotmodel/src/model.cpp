/*
 * Holds a robot's configuration text and hands out its device lists.
 */
#include <vqrobotmodel/model.hxx>

namespace Sim {

Model::Model(std::string configFile) : modelConfigFile(std::move(configFile)) {}
Model::~Model() = default;

void Model::setConfigFile(std::string text) { modelConfigFile = std::move(text); }

// The list is a copy, but its pointers stay valid only while the model lives.
std::vector<const Sensor*> Model::sensors() const { return modelSensors; }
std::vector<const Actuator*> Model::actuators() const { return modelActuators; }
const std::string& Model::configFile() const { return modelConfigFile; }

}  // namespace Sim

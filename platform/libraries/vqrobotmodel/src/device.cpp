/*
 * Stores the name, type number and data size of simulated devices in two unrelated bases, Sensor
 * and Actuator, and defines the typed devices on top of them. A typed device adds no state: its
 * constructor only passes a fixed type number to its base.
 */
#include <vqrobotmodel/devices.hxx>

#include <utility>

namespace Sim {

Sensor::Sensor(std::string name, Type type, int dataSize)
    : deviceName(std::move(name)), deviceType(type), deviceDataSize(dataSize) {}
Sensor::~Sensor() = default;
const std::string& Sensor::name() const { return deviceName; }
int Sensor::dataSize() const { return deviceDataSize; }

Actuator::Actuator(std::string name, Type type, int dataSize)
    : deviceName(std::move(name)), deviceType(type), deviceDataSize(dataSize) {}
Actuator::~Actuator() = default;
const std::string& Actuator::name() const { return deviceName; }
int Actuator::dataSize() const { return deviceDataSize; }

// The out-of-line destructors anchor each class's type information here, in
// the one shared library, so that every module sees the same type.
#define SIM_TYPED_DEVICE(Class, Base, typeNumber)            \
  Class::Class(std::string name, int dataSize)               \
      : Base(std::move(name), Base::typeNumber, dataSize) {} \
  Class::~Class() = default;

// This line defines a constructor that passes Sensor::ANGLE and the given size on. Sensor::ANGLE
// and Actuator::ANGLE are both 0, so the number alone does not tell a sensor from an actuator.
SIM_TYPED_DEVICE(AngleSensor, Sensor, ANGLE)
SIM_TYPED_DEVICE(CoupledSensor, Sensor, COUPLED)
SIM_TYPED_DEVICE(SonarSensor, Sensor, SONAR)
SIM_TYPED_DEVICE(FSRSensor, Sensor, FSR)
SIM_TYPED_DEVICE(InertialSensor, Sensor, INERTIAL)
SIM_TYPED_DEVICE(BumperSensor, Sensor, BUMPER)
SIM_TYPED_DEVICE(CameraSensor, Sensor, CAMERA)
SIM_TYPED_DEVICE(AngleActuator, Actuator, ANGLE)
SIM_TYPED_DEVICE(CoupledActuator, Actuator, COUPLED)

#undef SIM_TYPED_DEVICE

}  // namespace Sim

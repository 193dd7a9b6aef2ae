/*
 * Checks that a model lists devices by what they derive from, in the order of adding, and that a
 * device keeps the size and type number it was given.
 */
#include <gtest/gtest.h>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>

namespace {

// A device of both kinds, as a host may build one.
class Joint : public Sim::Sensor, public Sim::Actuator {
 public:
  // Each base stores its own copy of the name, type and size, so both must be filled.
  explicit Joint(const std::string& name)
      : Sim::Sensor(name, Sim::Sensor::ANGLE, 4), Sim::Actuator(name, Sim::Actuator::ANGLE, 4) {}
};

TEST(RobotModel, ListsDevicesInOrderWithTheirKind) {
  Sim::Model model("<ModulePreference/>");
  model.add<Sim::AngleSensor>("HeadYaw");
  model.add<Sim::AngleActuator>("HeadYaw");
  model.add<Sim::SonarSensor>("Sonar/US2");
  model.add<Joint>("Both");
  model.add<Sim::InertialSensor>("Imu", 40);

  // Five devices are added: three only sensors, one only an actuator, and one both, which counts
  // twice and gives 4 and 2.
  ASSERT_EQ(model.sensors().size(), 4u);
  ASSERT_EQ(model.actuators().size(), 2u);
  EXPECT_EQ(model.configFile(), "<ModulePreference/>");
  // The actuator added second takes no place among the sensors, so the sonar has index 1.
  EXPECT_EQ(model.sensors()[1]->type(), Sim::Sensor::SONAR);
  EXPECT_EQ(model.sensors()[1]->dataSize(), 40);
  EXPECT_EQ(model.sensors()[3]->name(), "Imu");
  EXPECT_EQ(model.sensors()[3]->dataSize(), 40) << "a given data size overrides the kind's";
  EXPECT_EQ(dynamic_cast<const Sim::Actuator*>(model.sensors()[0]), nullptr);
  EXPECT_NE(dynamic_cast<const Sim::Actuator*>(model.sensors()[2]), nullptr)
      << "a device of both kinds is found as an actuator from its sensor side";
  EXPECT_EQ(model.actuators()[1]->name(), "Both");
}

TEST(RobotModel, KeepsAnyTypeNumber) {
  // The enumeration has int as its fixed underlying type, so 42 is a valid value although no
  // enumerator names it.
  Sim::Sensor odd("Odd", static_cast<Sim::Sensor::Type>(42), 12);
  EXPECT_EQ(static_cast<int>(odd.type()), 42);
  EXPECT_EQ(odd.dataSize(), 12);
}

}  // namespace

/*
 * Pins down the exact table keys that HALCommunication's static functions derive from a device's
 * type and name, and the segment name they derive from a port. A SensorCase row becomes one test:
 * a sensor is built from it on the spot and the keys are compared as a whole vector, order
 * included. ShortNameCase rows expect an exception instead. Well-formed names sit beside odd ones,
 * so the tables also fix which characters of a name count.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <vqrobotmodel/devices.hxx>

#include "halcommunication.hxx"

namespace {

using Keys = std::vector<std::string>;

struct SensorCase {
  // A plain int, so that numbers such as -1 and 99 can be tried too; the test casts it to the
  // enum.
  int type;
  std::string name;
  Keys keys;
};

const Keys kInertialKeys = {"InertialSensor/AngleX/Sensor", "InertialSensor/AngleY/Sensor",
                            "InertialSensor/AccX/Sensor",   "InertialSensor/AccY/Sensor",
                            "InertialSensor/AccZ/Sensor",   "InertialSensor/GyrX/Sensor",
                            "InertialSensor/GyrY/Sensor"};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; a failing row is then shown by type and name.
void PrintTo(const SensorCase& c, std::ostream* out) { *out << c.type << " \"" << c.name << "\""; }

class SensorKeyRules : public testing::TestWithParam<SensorCase> {};

TEST_P(SensorKeyRules, GiveTheDeviceLayersKeys) {
  const SensorCase& c = GetParam();
  const Sim::Sensor sensor(c.name, static_cast<Sim::Sensor::Type>(c.type), 4);
  EXPECT_EQ(Sim::HALCommunication::sensorKeys(&sensor), c.keys)
      << "type " << c.type << ", name \"" << c.name << "\"";
}

// For type 2 the character at index 8 decides: '2' gives Right, '4' Left, '1' and '3' no key, '5'
// an empty side, and text after it changes nothing. Type 5 ignores the name, and type 6 ignores
// what its first six characters are.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, SensorKeyRules,
    testing::Values(
        SensorCase{0, "HeadYaw", {"HeadYaw/Position/Sensor"}},
        SensorCase{1, "LHipYawPitch", {"LHipYawPitch/Position/Sensor"}},
        SensorCase{2, "Sonar/US2", {"US/Right/Sensor"}},
        SensorCase{2, "Sonar/US4", {"US/Left/Sensor"}}, SensorCase{2, "Sonar/US1", {}},
        SensorCase{2, "Sonar/US3", {}}, SensorCase{2, "Sonar/US5", {"US//Sensor"}},
        SensorCase{2, "Sonar/US2extra", {"US/Right/Sensor"}},
        SensorCase{3, "Battery/Charge/Sensor", {"Battery/Charge/Sensor"}},
        SensorCase{4, "LFsrFL", {"LFoot/FSR/FrontLeft/Sensor"}},
        SensorCase{4, "RFsrRR", {"RFoot/FSR/RearRight/Sensor"}},
        SensorCase{4, "xRFsrFR", {"RFoot/FSR//Sensor"}},  // characters 4 and 5 are 'r' and 'F'
        SensorCase{4, "FsrXFL", {"FrontLeft/Sensor"}},
        SensorCase{4, "LFsrXY", {"LFoot/FSR//Sensor"}}, SensorCase{5, "anything", kInertialKeys},
        SensorCase{6, "BumperLFootLeft", {"LFoot/Bumper/Left/Sensor"}},
        SensorCase{6, "XXXXXXRFootRight", {"RFoot/Bumper/Right/Sensor"}},
        SensorCase{6, "BumperRFoot", {"RFoot/Bumper//Sensor"}}, SensorCase{7, "CameraTop", {}},
        SensorCase{-1, "Odd", {}}, SensorCase{99, "Odd", {}}));

struct ShortNameCase {
  int type;
  std::string name;
};

void PrintTo(const ShortNameCase& c, std::ostream* out) {
  *out << c.type << " \"" << c.name << "\"";
}

class ShortNames : public testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortNames, RaiseInvalidStringPosition) {
  const Sim::Sensor sensor(GetParam().name, static_cast<Sim::Sensor::Type>(GetParam().type), 4);
  try {
    Sim::HALCommunication::sensorKeys(&sensor);
    FAIL() << "no std::out_of_range for \"" << GetParam().name << "\"";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid string position");
  }
}

// Every name here is too short for its type's rule: "Sonar/US" ends at index 7 where index 8 is
// needed, "LFsrF" lacks index 5, and "BumperLFoo" has 10 characters where "BumperRFoot" with 11
// still gets a key above.
INSTANTIATE_TEST_SUITE_P(CharacterTests, ShortNames,
                         testing::Values(ShortNameCase{2, "Sonar/US"}, ShortNameCase{2, ""},
                                         ShortNameCase{4, "LFsr"}, ShortNameCase{4, "LFsrF"},
                                         ShortNameCase{6, "Bumper"}, ShortNameCase{6, "BumperLFoo"},
                                         ShortNameCase{6, "Bump"}));

TEST(ActuatorKeyRules, OnlyPositionActuatorsHaveKeys) {
  const Sim::AngleActuator angle("HeadYaw");
  const Sim::CoupledActuator coupled("RHipYawPitch");
  const Sim::Actuator other("Odd", static_cast<Sim::Actuator::Type>(2), 4);
  EXPECT_EQ(Sim::HALCommunication::actuatorKeys(&angle), Keys{"HeadYaw/Position/Actuator"});
  EXPECT_EQ(Sim::HALCommunication::actuatorKeys(&coupled), Keys{"RHipYawPitch/Position/Actuator"});
  EXPECT_EQ(Sim::HALCommunication::actuatorKeys(&other), Keys{});
}

TEST(SegmentName, IsThePrefixAndThePortInDecimal) {
  EXPECT_EQ(Sim::HALCommunication::segmentName(9559), "hal-sim9559");
  EXPECT_EQ(Sim::HALCommunication::segmentName(0), "hal-sim0");
  EXPECT_EQ(Sim::HALCommunication::segmentName(-12), "hal-sim-12");
}

}  // namespace

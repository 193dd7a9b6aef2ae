// Sensor values going into the table and actuator commands coming out of it,
// with the host's mistakes answered by a message, never by a stray write.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

namespace {

using Addresses = std::vector<const float*>;

// Drives a host's calls against a live table: values are sent through the interface and read back
// from the mapped segment, and actuator commands are written into the segment and fetched. Three
// outcomes are kept apart: an unknown key is reported on standard output but the send returns
// true, a wrong count, size or address is reported and returns false, and a null device or too
// short a name throws. Whole-table snapshots show that sends which report something write nothing.
// The last tests rename and resize devices after construction and expect each call to follow the
// device's present state.
const char kSendError[] = "Error: HALCommunication::sendSensorValues for ";

class HalValues : public testing::Test {
 public:
  // The order of the members matters, since they are initialised as declared: the devices have to
  // be in the model before hal lays out its table from it, and the segment has to exist before
  // view opens it. Destruction runs the other way, so the view goes before the interface and the
  // interface before the model.
  HalValues()
      : model(VQ::test::kValidConfig),
        headYaw(model.add<Sim::AngleSensor>("HeadYaw")),
        hipYawPitch(model.add<Sim::CoupledSensor>("LHipYawPitch")),
        fsr(model.add<Sim::FSRSensor>("RFsrRR")),
        bumper(model.add<Sim::BumperSensor>("BumperLFootLeft")),
        imu(model.add<Sim::InertialSensor>("InertialSensor")),
        sonar(model.add<Sim::SonarSensor>("Sonar/US2")),
        narrowSonar(model.add<Sim::SonarSensor>("Sonar/US4", 4)),
        headYawCommand(model.add<Sim::AngleActuator>("HeadYaw")),
        hipCommand(model.add<Sim::CoupledActuator>("LHipYawPitch")),
        port(VQ::test::uniquePort()),
        hal(&model, port),
        view(port) {}

  // The bytes of the table, to show that a refused send changed nothing.
  std::vector<char> snapshot() const {
    // Bytes are copied rather than floats because unwritten values are NaN, which does not compare
    // equal to itself; two snapshots of an untouched table would then differ.
    const auto* bytes = reinterpret_cast<const char*>(view.table);
    return std::vector<char>(bytes, bytes + sizeof(zt::ipc::SharedValues));
  }

  // Finds the first record with this key and stops at the empty key that ends the list. It returns
  // null when the key is missing, and the callers use the result unchecked, so they must ask for
  // keys that the fixture's model gives.
  const zt::ipc::SharedValue* single(const std::string& key) const {
    for (const auto& record : view.table->singleValues) {
      if (record.key[0] == 0) break;
      if (key == record.key) return &record;
    }
    return nullptr;
  }

  // Runs the call and returns what it printed. GoogleTest allows one capture of standard output at
  // a time, so calls to this helper must not be nested; results other than the text leave through
  // variables the lambda captures.
  template <class Call>
  std::string stdoutOf(Call call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
  }

  Sim::Model model;
  const Sim::AngleSensor& headYaw;
  const Sim::CoupledSensor& hipYawPitch;
  const Sim::FSRSensor& fsr;
  const Sim::BumperSensor& bumper;
  const Sim::InertialSensor& imu;
  const Sim::SonarSensor& sonar;
  const Sim::SonarSensor& narrowSonar;  // a one-float slot under a sonar key
  const Sim::AngleActuator& headYawCommand;
  const Sim::CoupledActuator& hipCommand;
  int port;
  Sim::HALInterface hal;
  VQ::test::TableView view;
};

TEST_F(HalValues, SingleValueSendersWriteTheirSlot) {
  EXPECT_TRUE(hal.sendAngleSensorValue(&headYaw, 0.5f));
  EXPECT_TRUE(hal.sendCoupledSensorValue(&hipYawPitch, -0.25f));
  EXPECT_TRUE(hal.sendFSRSensorValue(&fsr, 1.5f));
  EXPECT_TRUE(hal.sendBumperSensorValue(&bumper, 1.0f));
  EXPECT_EQ(single("HeadYaw/Position/Sensor")->value, 0.5f);
  EXPECT_EQ(single("LHipYawPitch/Position/Sensor")->value, -0.25f);
  EXPECT_EQ(single("RFoot/FSR/RearRight/Sensor")->value, 1.5f);
  EXPECT_EQ(single("LFoot/Bumper/Left/Sensor")->value, 1.0f);
}

TEST_F(HalValues, InertialValuesGoOneToEachKeyAndSonarValuesToOneSlot) {
  const float imuValues[7] = {1, 2, 3, 4, 5, 6, 7};
  Addresses imuAddresses;
  // The loop variable has to be a reference: a copy would make all seven entries point to one loop
  // variable that is gone by the time of the send.
  for (const float& v : imuValues) imuAddresses.push_back(&v);
  EXPECT_TRUE(hal.sendInertialSensorValues(&imu, imuAddresses));
  // The values 1 to 7 are all different, so a value that went to the wrong key shows; address i
  // belongs to the key of axis i, for example 3 to AccX.
  const char* axes[] = {"AngleX", "AngleY", "AccX", "AccY", "AccZ", "GyrX", "GyrY"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(single(std::string("InertialSensor/") + axes[i] + "/Sensor")->value, imuValues[i])
        << axes[i];

  float sonarValues[10];
  Addresses sonarAddresses;
  for (int i = 0; i < 10; ++i) {
    sonarValues[i] = 0.1f * i;
    sonarAddresses.push_back(&sonarValues[i]);
  }
  EXPECT_TRUE(hal.sendSonarSensorValues(&sonar, sonarAddresses));
  // The ten values go into one multi record, in order. It is record 0 because the other sonar is
  // one float wide and takes no multi record, and the byte comparison asks for exact copies, not
  // close ones.
  EXPECT_EQ(std::memcmp(view.table->arrayValues[0].values, sonarValues, sizeof sonarValues), 0);
}

TEST_F(HalValues, FetchGivesTheInitialNaNThenWhatTheDeviceLayerWrote) {
  EXPECT_TRUE(std::isnan(hal.fetchAngleActuatorValue(&headYawCommand)));
  EXPECT_TRUE(std::isnan(hal.fetchCoupledActuatorValue(&hipCommand)));
  // The test plays the device layer here by writing the command straight into the shared record;
  // single() returns a const pointer, so the cast is needed.
  const_cast<zt::ipc::SharedValue*>(single("HeadYaw/Position/Actuator"))->value = 0.75f;
  const_cast<zt::ipc::SharedValue*>(single("LHipYawPitch/Position/Actuator"))->value = -1.5f;
  EXPECT_EQ(hal.fetchAngleActuatorValue(&headYawCommand), 0.75f);
  EXPECT_EQ(hal.fetchCoupledActuatorValue(&hipCommand), -1.5f);
}

TEST_F(HalValues, UnknownActuatorGivesMinusOneAndTheTwoBlankMessage) {
  // These two are not added to the model, so the table has no record for their keys.
  const Sim::AngleActuator unknownAngle("Tail");
  const Sim::CoupledActuator unknownCoupled("Tail");
  // Starting from 0 shows that the -1 comes from the fetch. Since -1 can also be a real command,
  // the printed line is what tells an unknown actuator apart.
  float value = 0;
  EXPECT_EQ(stdoutOf([&] { value = hal.fetchAngleActuatorValue(&unknownAngle); }),
            "Error: HALInterface::fetchAngleActuatorValue actuator  not found !\n");
  EXPECT_EQ(value, -1.0f);
  EXPECT_EQ(stdoutOf([&] { value = hal.fetchCoupledActuatorValue(&unknownCoupled); }),
            "Error: HALInterface::fetchCoupledActuatorValue actuator  not found !\n");
  EXPECT_EQ(value, -1.0f);
}

TEST_F(HalValues, UnknownSensorKeysAreReportedAndSkipped) {
  const Sim::AngleSensor stranger("Tail");
  const auto before = snapshot();
  bool sent = false;
  EXPECT_EQ(stdoutOf([&] { sent = hal.sendAngleSensorValue(&stranger, 1.0f); }),
            std::string(kSendError) + "Tail sensor, key Tail/Position/Sensor not found!\n");
  // The result is true although nothing was stored: a key missing from the table is skipped, while
  // false is kept for sends whose values do not fit the device.
  EXPECT_TRUE(sent);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(HalValues, SonarWithoutKeySendsNothingSilently) {
  const Sim::SonarSensor keyless("Sonar/US1");
  // Ten valid addresses match the sonar's size, so the count gives no reason for a message, and
  // the missing key must give none either.
  float values[10] = {};
  Addresses addresses;
  for (const float& v : values) addresses.push_back(&v);
  const auto before = snapshot();
  bool sent = false;
  EXPECT_EQ(stdoutOf([&] { sent = hal.sendSonarSensorValues(&keyless, addresses); }), "");
  EXPECT_TRUE(sent);
  EXPECT_EQ(snapshot(), before);
}

// Sends the host can get wrong: each is refused with its line, table untouched.
struct RefusedSend {
  // One mistaken send and the line it must print. The function takes the fixture as a parameter
  // because the cases are created before a fixture exists; the addresses count sets how many
  // values are passed, and nullAddress replaces the last of them with null.
  const char* what;
  std::function<bool(HalValues&, const Addresses&)> send;
  std::size_t addresses;
  bool nullAddress;
  std::string line;
};

void PrintTo(const RefusedSend& c, std::ostream* out) { *out << c.what; }

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test, so
// every case gets its own model, table and view.
class RefusedSends : public HalValues, public testing::WithParamInterface<RefusedSend> {};

TEST_P(RefusedSends, LeaveTheTableUnchanged) {
  const RefusedSend& c = GetParam();
  std::vector<float> values(c.addresses, 2.0f);
  Addresses addresses;
  for (const float& v : values) addresses.push_back(&v);
  // back() needs at least one address. With the seven of the null case it replaces index 6, the
  // number that the expected line names, and the six good values before it must not be written
  // either.
  if (c.nullAddress) addresses.back() = nullptr;
  const auto before = snapshot();
  bool sent = true;
  EXPECT_EQ(stdoutOf([&] { sent = c.send(*this, addresses); }),
            std::string(kSendError) + c.line + "\n");
  EXPECT_FALSE(sent) << c.what;
  EXPECT_TRUE(snapshot() == before) << c.what << " changed the table";
}

INSTANTIATE_TEST_SUITE_P(
    HostMistakes, RefusedSends,
    testing::Values(
        RefusedSend{"six inertial values",
                    [](HalValues& f, const Addresses& a) {
                      return f.hal.sendInertialSensorValues(&f.imu, a);
                    },
                    6, false,
                    "InertialSensor sensor. You provided 6 keys and this sensor needs 7!"},
        RefusedSend{"eleven sonar values",
                    [](HalValues& f, const Addresses& a) {
                      return f.hal.sendSonarSensorValues(&f.sonar, a);
                    },
                    11, false, "Sonar/US2 sensor. You provided 11 keys and this sensor needs 10!"},
        RefusedSend{"inertial unit of 4 bytes",
                    [](HalValues& f, const Addresses& a) {
                      // Four bytes are one float, so the single value passed agrees with the
                      // device's own size. The refusal comes from the other side: the keys of an
                      // inertial unit take 7 values.
                      const Sim::InertialSensor narrow("Narrow", 4);
                      return f.hal.sendInertialSensorValues(&narrow, a);
                    },
                    1, false, "Narrow sensor. Its keys take 7 values and you provided 1!"},
        RefusedSend{
            "sonar of ten floats on a one-float slot",
            [](HalValues& f, const Addresses& a) {
              // This device is not in the model, but its key is, and lookup goes by key. The
              // record was laid out for the fixture's narrow sonar of 4 bytes, so it holds one
              // float, while this one sends its default of ten.
              const Sim::SonarSensor wide("Sonar/US4");
              return f.hal.sendSonarSensorValues(&wide, a);
            },
            10, false,
            "Sonar/US4 sensor, key US/Left/Sensor holds 1 values and this sensor sends 10!"},
        RefusedSend{"null value address",
                    [](HalValues& f, const Addresses& a) {
                      return f.hal.sendInertialSensorValues(&f.imu, a);
                    },
                    7, true, "InertialSensor sensor. Value address 6 is null!"}));

// The keys of an inertial unit do not contain its name, so First and Second give the same seven
// keys and the table gets 14 records. A send reaches the later set, records 7 to 13, and the first
// set keeps its NaN.
TEST_F(HalValues, TwoDevicesWithOneKeyShareTheLastRecord) {
  Sim::Model twins(VQ::test::kValidConfig);
  twins.add<Sim::InertialSensor>("First");
  twins.add<Sim::InertialSensor>("Second");
  const int twinPort = VQ::test::uniquePort();
  Sim::HALInterface twinHal(&twins, twinPort);
  VQ::test::TableView twinView(twinPort);
  const float values[7] = {1, 2, 3, 4, 5, 6, 7};
  Addresses addresses;
  for (const float& v : values) addresses.push_back(&v);
  // The fixture's own unit is sent through the other interface, which works because its keys are
  // the same as those of the twins.
  EXPECT_TRUE(twinHal.sendInertialSensorValues(&imu, addresses));
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(std::isnan(twinView.table->singleValues[i].value)) << "first unit's record " << i;
    EXPECT_EQ(twinView.table->singleValues[7 + i].value, values[i]) << "second unit's record " << i;
  }
  EXPECT_EQ(twinView.table->singleValues[14].key[0], 0);
}

TEST_F(HalValues, NullDevicesAreRefused) {
  EXPECT_THROW(hal.sendAngleSensorValue(nullptr, 1.0f), std::invalid_argument);
  // The empty list would also be a wrong count for a sonar, which is answered with a message; the
  // exception shows that the device is checked before its values.
  EXPECT_THROW(hal.sendSonarSensorValues(nullptr, {}), std::invalid_argument);
  EXPECT_THROW(hal.fetchCoupledActuatorValue(nullptr), std::invalid_argument);
}

// A name too short for its key rule is not turned into a message and false: the exception reaches
// the host.
TEST_F(HalValues, ShortNameInASendRaisesOutOfRange) {
  const Sim::FSRSensor shortName("LFs");
  EXPECT_THROW(hal.sendFSRSensorValue(&shortName, 1.0f), std::out_of_range);
}

// A device that the host changes after the interface was built: its sends and
// fetches follow what it says now, exactly as when every call ran the key
// rules afresh.
template <class Device>
class Changing : public Device {
 public:
  // The base class gets the starting name and the overrides report current and size, so a test can
  // change both at any time.
  explicit Changing(const std::string& name) : Device(name), current(name) {}
  // The same string object is returned before and after a rename, with other contents. Code that
  // remembered its address alone would miss the change.
  const std::string& name() const override { return current; }
  int dataSize() const override { return size; }
  // These are mutable because add() hands out the device as a const reference, and the test still
  // has to change it.
  mutable std::string current;
  mutable int size = 4;
};

TEST(HalRoutes, FollowADeviceThatChangesAfterConstruction) {
  Sim::Model model(VQ::test::kValidConfig);
  const auto& sensor = model.add<Changing<Sim::AngleSensor>>("HeadYaw");
  const auto& actuator = model.add<Changing<Sim::AngleActuator>>("HeadYaw");
  // A second pair is listed so that the renamed devices find records under their new name.
  model.add<Sim::AngleSensor>("HeadPitch");
  model.add<Sim::AngleActuator>("HeadPitch");
  const int port = VQ::test::uniquePort();
  Sim::HALInterface hal(&model, port);
  VQ::test::TableView view(port);
  // Returns a reference into the shared table, so the same helper reads values and sets commands.
  // It throws for an unknown key, which keeps a misspelt one from passing as a value.
  const auto value = [&view](const std::string& key) -> float& {
    for (auto& record : view.table->singleValues)
      if (key == record.key) return record.value;
    throw std::out_of_range(key);
  };
  // One assignment renames both devices, so a send and a fetch can be checked after each change.
  const auto rename = [&](const std::string& name) { sensor.current = actuator.current = name; };

  EXPECT_TRUE(hal.sendAngleSensorValue(&sensor, 1.0f));
  EXPECT_EQ(value("HeadYaw/Position/Sensor"), 1.0f);
  value("HeadPitch/Position/Actuator") = 0.25f;

  rename("HeadPitch");
  EXPECT_TRUE(hal.sendAngleSensorValue(&sensor, 2.0f));
  EXPECT_EQ(value("HeadPitch/Position/Sensor"), 2.0f);
  // The old record keeps its 1.0: the send under the new name wrote 2.0 to that record and nowhere
  // near this one.
  EXPECT_EQ(value("HeadYaw/Position/Sensor"), 1.0f);
  EXPECT_EQ(hal.fetchAngleActuatorValue(&actuator), 0.25f) << "fetched under its new name";

  // No device in the table is called Tail. A route remembered from either earlier name would still
  // find a record, so the two messages prove that the key was looked up again.
  rename("Tail");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(hal.sendAngleSensorValue(&sensor, 3.0f));
  EXPECT_EQ(hal.fetchAngleActuatorValue(&actuator), -1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kSendError) + "Tail sensor, key Tail/Position/Sensor not found!\n" +
                "Error: HALInterface::fetchAngleActuatorValue actuator  not found !\n");

  rename("HeadYaw");
  // The name is valid again, which leaves the size as the one thing wrong: 8 bytes are two floats,
  // and an angle send brings one value.
  sensor.size = 8;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hal.sendAngleSensorValue(&sensor, 4.0f));
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      std::string(kSendError) + "HeadYaw sensor. You provided 1 keys and this sensor needs 2!\n");
  EXPECT_EQ(value("HeadYaw/Position/Sensor"), 1.0f);
}

// A name changed in one character, at each place of names of every length up
// to a few words: the send must follow the changed name, whichever part of
// the comparison the character falls in.
TEST(HalRoutes, NoticeANameChangedInAnySingleCharacter) {
  // The lengths sit just below, at and just above 4, 8 and 16 characters, where a comparison by
  // words passes from one word to the next or to a shorter rest.
  for (const std::size_t length : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24}) {
    const std::string original(length, 'a');
    Sim::Model model(VQ::test::kValidConfig);
    const auto& sensor = model.add<Changing<Sim::AngleSensor>>(original);
    std::vector<std::string> changed;
    // Adds one sensor for each place, so that every changed name has its own record: for length 3
    // these are baa, aba and aab beside the original aaa.
    for (std::size_t at = 0; at < length; ++at) {
      changed.push_back(original);
      changed.back()[at] = 'b';
      model.add<Sim::AngleSensor>(changed.back());
    }
    const int port = VQ::test::uniquePort();
    Sim::HALInterface hal(&model, port);
    VQ::test::TableView view(port);
    const auto value = [&view](const std::string& name) {
      for (const auto& record : view.table->singleValues)
        if (name + "/Position/Sensor" == record.key) return record.value;
      throw std::out_of_range(name);
    };
    for (std::size_t at = 0; at < length; ++at) {
      sensor.current = changed[at];
      ASSERT_TRUE(hal.sendAngleSensorValue(&sensor, static_cast<float>(at)));
      // The place number is the value sent, so a value that reached another record shows; even 0
      // differs from the NaN that a record starts with.
      EXPECT_EQ(value(changed[at]), static_cast<float>(at)) << "length " << length << ", at " << at;
      // Going back to the original between two places keeps each step at one changed character;
      // from one changed name straight to the next, two characters would differ.
      sensor.current = original;
      ASSERT_TRUE(hal.sendAngleSensorValue(&sensor, -1.0f));
      EXPECT_EQ(value(original), -1.0f);
      // Read again after the second send, so that -1 written to the changed record instead of the
      // original's is noticed.
      EXPECT_EQ(value(changed[at]), static_cast<float>(at)) << "length " << length << ", at " << at;
    }
  }
}

}  // namespace

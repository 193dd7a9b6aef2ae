// What the table holds once a Sim::HALInterface is built, and the models that
// the table cannot hold.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

namespace {

using VQ::test::kValidConfig;

// Builds models device by device, constructs an interface on a fresh port and compares the raw
// shared table with the records expected, or checks that construction threw and left no segment
// under the port's name. The accepted models fix the record order, the NaN start values, the
// zeroed remainder and the largest sizes that fit. The refused ones pair a function that spoils a
// valid model with the start of the message it must cause. This byte check serves wherever
// untouched memory must still be zero, since NaN start values make a written record differ from an
// unused one.
bool allZero(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(HalTable, HoldsSensorsThenActuatorsThenTheTerminator) {
  Sim::Model model(kValidConfig);
  model.add<Sim::AngleActuator>("HeadYaw");  // added first, listed after every sensor
  model.add<Sim::AngleSensor>("HeadYaw");
  model.add<Sim::SonarSensor>("Sonar/US2");
  model.add<Sim::FSRSensor>("LFsrFL");
  model.add<Sim::SonarSensor>("Sonar/US4");
  model.add<Sim::CameraSensor>("CameraTop");  // no rule and an unlisted size: not shared
  model.add<Sim::AngleActuator>("Wide", 8);   // an actuator of another size: not shared
  const int port = VQ::test::uniquePort();
  Sim::HALInterface hal(&model, port);
  VQ::test::TableView view(port);
  ASSERT_TRUE(view.table);
  const auto& t = *view.table;

  // Within each kind the records follow the order of add(), and devices that are not shared leave
  // no gap: the two sensors take records 0 and 1, so the actuator lands in record 2 and the
  // terminator in record 3.
  const struct {
    const char* key;
    int isActuator;
  } singles[] = {{"HeadYaw/Position/Sensor", 0},
                 {"LFoot/FSR/FrontLeft/Sensor", 0},
                 {"HeadYaw/Position/Actuator", 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(t.singleValues[i].key, singles[i].key) << "record " << i;
    EXPECT_TRUE(std::isnan(t.singleValues[i].value)) << "record " << i;
    EXPECT_EQ(t.singleValues[i].isActuator, singles[i].isActuator) << "record " << i;
  }
  EXPECT_TRUE(allZero(&t.singleValues[3], sizeof(zt::ipc::SharedValue))) << "terminator record";

  const char* arrays[] = {"US/Right/Sensor", "US/Left/Sensor"};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& record = t.arrayValues[i];
    EXPECT_STREQ(record.key, arrays[i]);
    EXPECT_EQ(record.count, 10);
    EXPECT_EQ(record.isActuator, 0);
    for (int v = 0; v < 10; ++v)
      EXPECT_TRUE(std::isnan(record.values[v])) << arrays[i] << " value " << v;
    // A multi record has room for 32 values and a sonar fills 10, so the other 32 - 10 = 22 floats
    // stay zero instead of NaN.
    EXPECT_TRUE(allZero(&record.values[10], 22 * sizeof(float)))
        << "values past count were written";
  }
  EXPECT_TRUE(allZero(&t.arrayValues[2], sizeof(zt::ipc::SharedArrayValue)))
      << "unused multi record";
  EXPECT_STREQ(t.configFile, kValidConfig);
}

TEST(HalTable, ModelWithoutSingleKeysHasOnlyTheTerminator) {
  Sim::Model model(kValidConfig);
  model.add<Sim::SonarSensor>("Sonar/US1");  // gives no key
  const int port = VQ::test::uniquePort();
  Sim::HALInterface hal(&model, port);
  VQ::test::TableView view(port);
  // The offset of configFile is the size of everything before it, so this covers the record arrays
  // and leaves out the configuration text, which is filled in even for a model without keys.
  EXPECT_TRUE(allZero(view.table, offsetof(zt::ipc::SharedValues, configFile)))
      << "a model without keys wrote records";
}

// A device of both kinds is keyed by its sensor side in both passes.
class Joint : public Sim::Sensor, public Sim::Actuator {
 public:
  explicit Joint(const std::string& name)
      : Sim::Sensor(name, Sim::Sensor::ANGLE, 4), Sim::Actuator(name, Sim::Actuator::ANGLE, 4) {}
};

TEST(HalTable, DeviceOfBothKindsGetsItsSensorKeyTwice) {
  Sim::Model model(kValidConfig);
  model.add<Joint>("Knee");
  const int port = VQ::test::uniquePort();
  Sim::HALInterface hal(&model, port);
  VQ::test::TableView view(port);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(view.table->singleValues[i].key, "Knee/Position/Sensor") << "record " << i;
    // The flag is 1 in both records, so the one listed in the sensor place is marked as an
    // actuator too: the flag follows what the device is, not the pass that wrote the record.
    EXPECT_EQ(view.table->singleValues[i].isActuator, 1) << "record " << i;
  }
  EXPECT_EQ(view.table->singleValues[2].key[0], 0);
}

// One refused model: build changes a model that starts out valid, and message is the beginning of
// the expected exception text, not necessarily the whole of it.
struct RefusedModel {
  const char* what;
  std::function<void(Sim::Model&)> build;
  const char* message;
};

void PrintTo(const RefusedModel& c, std::ostream* out) { *out << c.what; }

class RefusedModels : public testing::TestWithParam<RefusedModel> {};

// The spoiling function runs before the interface exists, so the refusal has to come from the
// constructor. Another exception type than invalid_argument is not caught here and fails the test
// as well.
TEST_P(RefusedModels, LeaveNoSegmentBehind) {
  Sim::Model model(kValidConfig);
  GetParam().build(model);
  const int port = VQ::test::uniquePort();
  try {
    Sim::HALInterface hal(&model, port);
    FAIL() << GetParam().what << " was accepted";
  } catch (const std::invalid_argument& e) {
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test: 0 on a match, npos otherwise.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().message, 0), 0u) << e.what();
  }
  EXPECT_FALSE(VQ::test::segmentExists(VQ::test::segmentName(port))) << GetParam().what;
}

void addAngleSensors(Sim::Model& model, int count) {
  for (int i = 0; i < count; ++i) model.add<Sim::AngleSensor>("J" + std::to_string(i));
}

// Pads the valid configuration with blanks and a final newline to exactly length characters. The
// length must exceed that of kValidConfig, because the unsigned subtraction would wrap round to a
// huge count. For a text of 100 characters and a length of 4096 it appends 3995 blanks and then
// the newline.
std::string paddedConfig(std::size_t length) {
  std::string text = kValidConfig;
  text.append(length - text.size() - 1, ' ');
  return text + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedModels,
    testing::Values(
        RefusedModel{
            "configuration without memory name",
            [](Sim::Model& m) {
              m.setConfigFile("<ModulePreference><Preference/></ModulePreference>");
            },
            "Model has to be initialized with a BXM config file in order to build HAL interface."},
        RefusedModel{"configuration of 4096 characters",
                     [](Sim::Model& m) { m.setConfigFile(paddedConfig(4096)); },
                     "Model config file is too long"},
        RefusedModel{"configuration nested deeper than a stack holds",
                     [](Sim::Model& m) {
                       std::string text = "<ModulePreference><Preference memoryName=\"Device\"/>";
                       // 200000 tags of 3 characters make 600000 characters, far past the limit,
                       // and the expected message is the one about length: the size has to be
                       // checked before anything walks the nesting.
                       for (int i = 0; i < 200000; ++i) text += "<a>";
                       m.setConfigFile(text);
                     },
                     "Model config file is too long"},
        RefusedModel{
            "key of 128 characters",
            [](Sim::Model& m) { m.add<Sim::Sensor>(std::string(128, 'k'), Sim::Sensor::NAMED, 4); },
            "Key is too long"},
        RefusedModel{"empty key",
                     [](Sim::Model& m) {
                       // A good device goes in first, so the refusal comes at a later device, when
                       // a usable key has already been found.
                       m.add<Sim::AngleSensor>("HeadYaw");
                       m.add<Sim::Sensor>("", Sim::Sensor::NAMED, 4);
                     },
                     "Key is empty"},
        RefusedModel{
            "device name with a zero byte",
            [](Sim::Model& m) {
              m.add<Sim::AngleSensor>("HeadYaw");
              // The length is given because a plain literal would end at its zero byte: 6
              // characters, the zero and 8 more make 15. The message shows that byte as a
              // backslash and a 0.
              m.add<Sim::BumperSensor>(std::string("Bumper\0FootLeft", 15));
            },
            "Device name holds a zero byte, which would cut its key short in the shared table: "
            "Bumper\\0FootLeft"},
        RefusedModel{"actuator name starting with a zero byte",
                     [](Sim::Model& m) { m.add<Sim::AngleActuator>(std::string("\0Z", 2)); },
                     "Device name holds a zero byte, which would cut its key short in the shared "
                     "table: \\0Z"},
        RefusedModel{
            "configuration with a zero byte inside",
            [](Sim::Model& m) { m.setConfigFile(std::string(kValidConfig) + '\0' + "<more/>"); },
            "Model config file holds a zero byte"},
        RefusedModel{"512 single-value keys", [](Sim::Model& m) { addAngleSensors(m, 512); },
                     "Model gives too many single-value keys"},
        RefusedModel{"511 sensor keys and one actuator key",
                     [](Sim::Model& m) {
                       // Sensors and actuators share one array of 512 records, and one of them is
                       // needed for the terminator. 511 sensors would fit alone; the single
                       // actuator makes 512 keys and leaves no room for it.
                       addAngleSensors(m, 511);
                       m.add<Sim::AngleActuator>("A");
                     },
                     "Model gives too many single-value keys"},
        RefusedModel{"33 multi-value keys",
                     [](Sim::Model& m) {
                       // The same name 33 times still counts as 33 keys, since duplicates are not
                       // merged; the array has 32 records.
                       for (int i = 0; i < 33; ++i) m.add<Sim::SonarSensor>("Sonar/US2");
                     },
                     "Model gives too many multi-value keys"}));

// Each limit is met exactly: 510 angle sensors and one key of 127 characters make 511 single keys,
// with record 511 left for the terminator, 32 sonars fill the multi array, and 4095 characters
// plus the closing zero fill the configuration field. Together with the refused cases one step
// larger, this pins every limit from both sides.
TEST(HalTable, TakesTheLargestModelThatFits) {
  Sim::Model model(paddedConfig(4095));
  addAngleSensors(model, 510);
  model.add<Sim::Sensor>(std::string(127, 'k'), Sim::Sensor::NAMED, 4);
  for (int i = 0; i < 32; ++i) model.add<Sim::SonarSensor>("Sonar/US4");
  const int port = VQ::test::uniquePort();
  Sim::HALInterface hal(&model, port);
  VQ::test::TableView view(port);
  EXPECT_EQ(std::string(view.table->singleValues[510].key), std::string(127, 'k'));
  EXPECT_EQ(view.table->singleValues[511].key[0], 0) << "terminator in the last record";
  EXPECT_STREQ(view.table->arrayValues[31].key, "US/Left/Sensor");
  EXPECT_EQ(std::strlen(view.table->configFile), 4095u);
}

// Runs `work` on a thread whose stack is as small as some hosts give theirs.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // the work travels through the void pointer. That parameter is not const, hence the cast; the
  // callable itself is not modified.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  // Joining before the return keeps the caller's callable, and the locals it refers to, alive for
  // as long as the thread uses them.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A configuration nested 64 levels deep is read; one nested as deep as 4095
// characters allow is refused before the parser's recursion can overflow the
// thread's stack.
TEST(HalTable, DeepNestingOnASmallStackIsRefusedUnparsed) {
  // The root element is level 1 and the 63 nested ones bring the depth to 64, the deepest
  // accepted. Preference closes itself before they open, so it adds no level to them.
  const std::string begin = "<ModulePreference><Preference memoryName=\"Device\"/>";
  std::string levels63;
  for (int i = 0; i < 63; ++i) levels63 += "<a>";
  std::string closing63;
  for (int i = 0; i < 63; ++i) closing63 += "</a>";
  // Tags are added while the text stays below the field size. The beginning has 51 characters, so
  // 1348 tags give 51 + 3 * 1348 = 4095: short enough to pass the length check, which leaves the
  // depth check to refuse it.
  std::string deepest = begin;
  while (deepest.size() + 3 < zt::ipc::kConfigFileBytes) deepest += "<a>";

  const struct {
    std::string text;
    std::string outcome;
  } cases[] = {
      {begin + levels63 + closing63 + "</ModulePreference>", "built"},
      {deepest,
       "Model config file nests its elements too deeply to be read safely: at most 64 levels."},
  };
  for (const auto& c : cases) {
    Sim::Model model(c.text);
    const int port = VQ::test::uniquePort();
    std::string outcome;
    // The exception is caught inside the thread, because one that leaves a thread's start function
    // ends the whole program. Its text goes out through outcome, which is read after the join.
    onSmallStack([&] {
      try {
        Sim::HALInterface hal(&model, port);
        outcome = "built";
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    });
    EXPECT_EQ(outcome, c.outcome) << c.text.size() << " characters";
    // This holds for both cases: the interface that was built is destroyed at the end of its try
    // block, and the refused one must not leave a segment.
    EXPECT_FALSE(VQ::test::segmentExists(VQ::test::segmentName(port)));
  }
}

// A device name too short for the bumper key rule ends in out_of_range rather than the
// invalid_argument of the other refusals, and this way out of the constructor has to leave no
// segment either.
TEST(HalTable, ShortDeviceNameLeavesNoSegmentBehind) {
  Sim::Model model(kValidConfig);
  model.add<Sim::BumperSensor>("Bump");
  const int port = VQ::test::uniquePort();
  EXPECT_THROW(Sim::HALInterface(&model, port), std::out_of_range);
  EXPECT_FALSE(VQ::test::segmentExists(VQ::test::segmentName(port)));
}

TEST(HalTable, NullModelIsRefused) {
  EXPECT_THROW(Sim::HALInterface(nullptr, VQ::test::uniquePort()), std::invalid_argument);
}

}  // namespace

#include "halcommunication.hxx"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <vqerrors/writeline.hxx>
#include <vqrobotmodel/model.hxx>

#include "bxmconfigfile.hxx"
#include "xmldocument.hxx"

namespace Sim {

namespace ipc = zt::ipc;

namespace {

const char kSegmentPrefix[] = "hal-sim";
const char kTableName[] = "shared-values";
const char kInvalidPositionText[] = "invalid string position";

const char kSendErrorBegin[] = "Error: HALCommunication::sendSensorValues for ";

constexpr int kInertialDataSize = 28;
constexpr int kSonarDataSize = 40;
constexpr int kFloatDataSize = 4;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The character test of a key rule: past the end of the name is an error.
char charAt(const std::string& name, std::size_t position) {
  if (position >= name.size()) throw std::out_of_range(kInvalidPositionText);
  return name[position];
}

std::string sonarKey(const std::string& name) {
  if (name.size() <= 8) throw std::out_of_range(kInvalidPositionText);
  switch (name[8]) {
    case '1':
    case '3':
      return {};
    case '2':
      return "US/Right/Sensor";
    case '4':
      return "US/Left/Sensor";
    default:
      return "US//Sensor";
  }
}

std::string fsrKey(const std::string& name) {
  std::string key;
  if (name.find("RFsr") != std::string::npos)
    key = "RFoot/FSR/";
  else if (name.find("LFsr") != std::string::npos)
    key = "LFoot/FSR/";
  const char frontOrRear = charAt(name, 4);
  if (frontOrRear == 'R') key += "Rear";
  if (frontOrRear == 'F') key += "Front";
  const char side = charAt(name, 5);
  if (side == 'R') key += "Right";
  if (side == 'L') key += "Left";
  return key + "/Sensor";
}

// "Bumper" + foot part + side word becomes foot part + "/Bumper/" + side word.
std::string bumperKey(const std::string& name) {
  const std::size_t kBumperLength = 6;  // "Bumper", removed whatever it is
  const std::size_t kFootLength = 5;    // "XFoot"
  if (name.size() < kBumperLength || name.size() - kBumperLength < kFootLength)
    throw std::out_of_range(kInvalidPositionText);
  std::string key = name.substr(kBumperLength);
  key.insert(kFootLength, "/Bumper/");
  return key + "/Sensor";
}

const std::vector<std::string>& inertialKeys() {
  static const std::vector<std::string> keys = {
      "InertialSensor/AngleX/Sensor", "InertialSensor/AngleY/Sensor", "InertialSensor/AccX/Sensor",
      "InertialSensor/AccY/Sensor",   "InertialSensor/AccZ/Sensor",   "InertialSensor/GyrX/Sensor",
      "InertialSensor/GyrY/Sensor"};
  return keys;
}

// The name as a message can carry it: a zero byte would end the message.
std::string printable(const std::string& name) {
  std::string text;
  for (const char c : name) text += c == '\0' ? std::string("\\0") : std::string(1, c);
  return text;
}

void copyKey(char (&field)[ipc::kKeyBytes], const std::string& key, const std::string& device) {
  // The device layer reads an empty key as the end of the records, and every
  // key as ending at its first zero byte.
  if (key.empty())
    throw std::invalid_argument("Key is empty: in the shared table it would end the list of keys.");
  if (key.find('\0') != std::string::npos)
    throw std::invalid_argument(
        "Device name holds a zero byte, which would cut its key short in the shared table: " +
        printable(device));
  if (key.size() >= ipc::kKeyBytes)
    throw std::invalid_argument("Key is too long for the shared table (at most 127 characters): " +
                                key);
  std::memcpy(field, key.c_str(), key.size() + 1);
}

// How many of a send's values each key takes: all of them for a multi slot,
// one each for the inertial unit's keys and for a single value.
std::size_t perKey(int dataSize) {
  const std::size_t need = static_cast<unsigned>(dataSize) / 4;
  return (need == 1 || dataSize == kInertialDataSize) ? 1 : need;
}

// Where a sensor's values live in the table, by its data size.
enum class Records { Single, Multi, None };

Records recordsFor(const Sensor* sensor) {
  const int size = sensor->dataSize();
  if (size == kFloatDataSize || size == kInertialDataSize) return Records::Single;
  if (size == kSonarDataSize) return Records::Multi;
  return Records::None;
}

bool isAlsoActuator(const Sensor* sensor) {
  return dynamic_cast<const Actuator*>(sensor) != nullptr;
}

// A device of both kinds is keyed by its sensor side, wherever it is registered.
std::vector<std::string> registeredKeys(const Actuator* actuator) {
  if (const auto* sensor = dynamic_cast<const Sensor*>(actuator))
    return HALCommunication::sensorKeys(sensor);
  return HALCommunication::actuatorKeys(actuator);
}

}  // namespace

std::string HALCommunication::segmentName(int port) {
  return kSegmentPrefix + std::to_string(port);
}

HALCommunication::HALCommunication(const Model* model, int port) : brokerPort(port) {
  factory = std::make_unique<ipc::ShmFactory>(segmentName(port), kSegmentBytes);
  factory->create<ipc::SharedValues>(kTableName);
  ipc::SharedValues* table = factory->segment().find<ipc::SharedValues>(kTableName).first;
  if (!table) throw zt::MsgException(std::string("Shared object '") + kTableName + "' not found");

  // A failure from here on leaves the constructor through the factory's
  // destruction, which takes the segment's name away again.
  const std::string config = model->configFile();
  // Measured before it is parsed: the parser recurses once per nesting level,
  // and a text the table cannot hold, or one nested deeper than any device
  // configuration is, must not get the chance to exhaust the host's stack.
  if (config.size() >= ipc::kConfigFileBytes)
    throw std::invalid_argument(
        "Model config file is too long for the shared table: at most 4095 characters.");
  if (config.find('\0') != std::string::npos)
    throw std::invalid_argument(
        "Model config file holds a zero byte: the control software would read it only up to "
        "there.");
  if (!VQ::XmlDocument::nestsWithinLimit(config))
    throw std::invalid_argument(
        "Model config file nests its elements too deeply to be read safely: at most 64 levels.");
  if (!VQ::isBxmConfigFile(config))
    throw std::invalid_argument(
        "Model has to be initialized with a BXM config file in order to build HAL interface.");
  buildKeyTable(model, *table);
  std::memcpy(table->configFile, config.c_str(), config.size() + 1);
  resolveRoutes(model);
}

HALCommunication::~HALCommunication() { stopProbe(); }

std::vector<std::string> HALCommunication::sensorKeys(const Sensor* sensor) {
  const std::string& name = sensor->name();
  switch (static_cast<int>(sensor->type())) {
    case Sensor::ANGLE:
    case Sensor::COUPLED:
      return {name + "/Position/Sensor"};
    case Sensor::SONAR: {
      std::string key = sonarKey(name);
      if (key.empty()) return {};
      return {key};
    }
    case Sensor::NAMED:
      return {name};
    case Sensor::FSR:
      return {fsrKey(name)};
    case Sensor::INERTIAL:
      return inertialKeys();
    case Sensor::BUMPER:
      return {bumperKey(name)};
    default:
      return {};
  }
}

std::vector<std::string> HALCommunication::actuatorKeys(const Actuator* actuator) {
  switch (static_cast<int>(actuator->type())) {
    case Actuator::ANGLE:
    case Actuator::COUPLED:
      return {actuator->name() + "/Position/Actuator"};
    default:
      return {};
  }
}

void HALCommunication::buildKeyTable(const Model* model, ipc::SharedValues& table) {
  std::size_t singles = 0;
  std::size_t arrays = 0;
  for (const Sensor* sensor : model->sensors()) {
    const Records records = recordsFor(sensor);
    if (records == Records::Single)
      registerSingleValueSensor(sensor, table, singles);
    else if (records == Records::Multi)
      registerMultiValueSensor(sensor, table, arrays);
  }
  for (const Actuator* actuator : model->actuators())
    if (actuator->dataSize() == kFloatDataSize) registerActuator(actuator, table, singles);
  // Only the first byte: the device layer stops at an empty key.
  table.singleValues[singles].key[0] = 0;
}

void HALCommunication::registerSingleValueSensor(const Sensor* sensor, ipc::SharedValues& table,
                                                 std::size_t& counter) {
  registerSingleValues(sensor->name(), sensorKeys(sensor), isAlsoActuator(sensor), table, counter);
}

void HALCommunication::registerActuator(const Actuator* actuator, ipc::SharedValues& table,
                                        std::size_t& counter) {
  registerSingleValues(actuator->name(), registeredKeys(actuator), true, table, counter);
}

void HALCommunication::registerSingleValues(const std::string& device,
                                            const std::vector<std::string>& keys, bool isActuator,
                                            ipc::SharedValues& table, std::size_t& counter) {
  for (const std::string& key : keys) {
    // The last record stays free for the terminator.
    if (counter + 1 >= ipc::kSingleRecords)
      throw std::invalid_argument(
          "Model gives too many single-value keys for the shared table: at most 511.");
    ipc::SharedValue& record = table.singleValues[counter];
    copyKey(record.key, key, device);
    ipc::storeFloat(&record.value, kNaN);
    record.isActuator = isActuator ? 1 : 0;
    keyMap[key] = Slot{&record.value, 1};
    ++counter;
  }
}

void HALCommunication::registerMultiValueSensor(const Sensor* sensor, ipc::SharedValues& table,
                                                std::size_t& counter) {
  const std::size_t count = static_cast<std::size_t>(sensor->dataSize()) / sizeof(float);
  for (const std::string& key : sensorKeys(sensor)) {
    if (counter >= ipc::kArrayRecords)
      throw std::invalid_argument(
          "Model gives too many multi-value keys for the shared table: at most 32.");
    ipc::SharedArrayValue& record = table.arrayValues[counter];
    copyKey(record.key, key, sensor->name());
    record.isActuator = isAlsoActuator(sensor) ? 1 : 0;
    record.count = static_cast<std::int32_t>(count);
    for (std::size_t i = 0; i < count; ++i) ipc::storeFloat(&record.values[i], kNaN);
    keyMap[key] = Slot{&record.values[0], count};
    ++counter;
  }
}

// Once the key map is complete: a key given to two devices points to the
// record written last, and each route must find the same slot the map does.
// Sensors the table has no records for, and sends that would be refused, keep
// the full road with its messages.
void HALCommunication::resolveRoutes(const Model* model) {
  for (const Sensor* sensor : model->sensors()) {
    if (recordsFor(sensor) == Records::None) continue;
    SensorRoute route{
        sensor->type(), sensor->dataSize(), nullptr, sensor->name(), sensorKeys(sensor), {}, {}};
    route.plan.perKey = perKey(route.dataSize);
    const std::size_t need = static_cast<unsigned>(route.dataSize) / 4;
    if (!planSend(sensor, route.keys, need, route.plan).empty()) continue;
    const SendPlan& plan = route.plan;
    if (plan.missing.empty() && plan.writes.size() * plan.perKey == need)
      for (const SendPlan::Write& write : plan.writes)
        for (std::size_t i = 0; i < plan.perKey; ++i) route.targets.push_back(write.at + i);
    if (route.dataSize == kFloatDataSize && route.targets.size() == 1)
      route.single = route.targets.front();
    sensorRoutes.add(sensor, std::move(route));
  }
  for (const Actuator* actuator : model->actuators()) {
    const std::vector<std::string> keys = actuatorKeys(actuator);
    const auto slot = keys.empty() ? keyMap.end() : keyMap.find(keys.front());
    actuatorRoutes.add(actuator,
                       ActuatorRoute{actuator->type(), actuator->name(),
                                     slot == keyMap.end() ? nullptr : slot->second.first});
  }
}

bool HALCommunication::sendSensorValues(const Sensor* sensor, const float* const* values,
                                        std::size_t count) {
  if (const SensorRoute* route = routeOf(sensor)) return sendOnRoute(sensor, *route, values, count);
  return sendOffRoute(sensor, values, count);
}

bool HALCommunication::sendOnRoute(const Sensor* sensor, const SensorRoute& route,
                                   const float* const* values, std::size_t count) {
  if (!countMatches(sensor, route.dataSize, count)) return false;
  if (route.targets.size() != count) return store(sensor, route.keys, route.plan, values);
  // The same as store() with its plan unrolled: every address checked, then
  // every float stored.
  for (std::size_t i = 0; i < count; ++i)
    if (!values[i]) return store(sensor, route.keys, route.plan, values);
  for (std::size_t i = 0; i < count; ++i) ipc::storeFloat(route.targets[i], *values[i]);
  return true;
}

// Off the routes the keys come first: a key rule's error before any message.
bool HALCommunication::sendOffRoute(const Sensor* sensor, const float* const* values,
                                    std::size_t count) {
  const std::vector<std::string> keys = sensorKeys(sensor);
  if (!countMatches(sensor, sensor->dataSize(), count)) return false;
  SendPlan plan;
  plan.perKey = perKey(sensor->dataSize());
  const std::string refusal = planSend(sensor, keys, count, plan);
  if (!refusal.empty()) {
    VQ::writeLine(refusal);
    return false;
  }
  return store(sensor, keys, plan, values);
}

bool HALCommunication::countMatches(const Sensor* sensor, int dataSize, std::size_t count) const {
  const unsigned need = static_cast<unsigned>(dataSize) / 4;
  if (need == count) return true;
  VQ::writeLine(kSendErrorBegin + sensor->name() + " sensor. You provided " +
                std::to_string(count) + " keys and this sensor needs " + std::to_string(need) +
                "!");
  return false;
}

// The host's addresses are all checked before the first float is stored.
bool HALCommunication::store(const Sensor* sensor, const std::vector<std::string>& keys,
                             const SendPlan& plan, const float* const* values) const {
  for (const SendPlan::Write& write : plan.writes)
    for (std::size_t i = write.first; i < write.first + plan.perKey; ++i)
      if (!values[i]) {
        VQ::writeLine(kSendErrorBegin + sensor->name() + " sensor. Value address " +
                      std::to_string(i) + " is null!");
        return false;
      }
  for (const std::size_t key : plan.missing)
    VQ::writeLine(kSendErrorBegin + sensor->name() + " sensor, key " + keys[key] + " not found!");
  for (const SendPlan::Write& write : plan.writes)
    for (std::size_t i = 0; i < plan.perKey; ++i)
      ipc::storeFloat(write.at + i, *values[write.first + i]);
  return true;
}

// Everything is checked before the first float is stored, so that a device
// whose keys and data size disagree leaves the table as it was: no slot gets
// more floats than it holds and no address is read past the host's list. The
// answer is the line that refuses the send, or empty.
std::string HALCommunication::planSend(const Sensor* sensor, const std::vector<std::string>& keys,
                                       std::size_t count, SendPlan& plan) const {
  std::size_t index = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const auto slot = keyMap.find(keys[k]);
    if (slot == keyMap.end()) {
      plan.missing.push_back(k);
    } else if (plan.perKey > slot->second.capacity) {
      return kSendErrorBegin + sensor->name() + " sensor, key " + keys[k] + " holds " +
             std::to_string(slot->second.capacity) + " values and this sensor sends " +
             std::to_string(plan.perKey) + "!";
    } else if (index + plan.perKey > count) {
      return kSendErrorBegin + sensor->name() + " sensor. Its keys take " +
             std::to_string(keys.size() * plan.perKey) + " values and you provided " +
             std::to_string(count) + "!";
    } else {
      plan.writes.push_back(SendPlan::Write{slot->second.first, index});
    }
    index += plan.perKey;  // a missing key's values are skipped, not given to the next key
  }
  return {};
}

float HALCommunication::fetchOffRoute(const Actuator* actuator, const ActuatorRoute* route,
                                      const char* notFoundText) {
  if (!route) {
    const std::vector<std::string> keys = actuatorKeys(actuator);
    if (!keys.empty()) {
      const auto slot = keyMap.find(keys.front());
      if (slot != keyMap.end()) return ipc::loadFloat(slot->second.first);
    }
  }
  VQ::writeLine(notFoundText);
  return -1.0f;
}

}  // namespace Sim

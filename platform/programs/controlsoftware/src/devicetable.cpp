/*
 * Attaches to a device table that another process keeps in shared memory and reads or changes it
 * in place. The constructor opens the segment and finds the table; the other methods work through
 * that pointer. Both record lists end at the first empty key or at their full length, so records
 * behind a gap are not seen.
 */
#include "devicetable.hxx"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ControlSoftware {

namespace bip = boost::interprocess;

namespace {

const char kTableName[] = "shared-values";
const std::string kSensorSuffix = "/Position/Sensor";
const std::string kActuatorSuffix = "/Position/Actuator";
constexpr std::size_t kSingleCount = 512;
constexpr std::size_t kArrayCount = 32;
constexpr std::size_t kKeyBytes = 128;

// The table comes from another process: never read a key past its field.
std::string keyOf(const char (&field)[kKeyBytes]) {
  // A key that fills the field without a closing zero comes out as 128 characters.
  return std::string(field, strnlen(field, kKeyBytes));
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: for a shorter text the unsigned subtraction would wrap around.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bip::managed_shared_memory openSegment(const std::string& name) {
  try {
    // open_only never creates the segment, so a missing one ends in the exception below.
    return bip::managed_shared_memory(bip::open_only, name.c_str());
  } catch (const bip::interprocess_exception& e) {
    throw std::runtime_error("cannot open shared memory '" + name + "': " + e.what());
  }
}

}  // namespace

DeviceTable::DeviceTable(const std::string& segmentName)
    : segment(openSegment(segmentName)), table(nullptr) {
  const auto found = segment.find<DeviceTableLayout>(kTableName);
  if (!found.first)
    throw std::runtime_error(std::string("no '") + kTableName + "' in '" + segmentName + "'");
  // The second member counts the objects stored under the name; an array of tables is refused.
  if (found.second != 1)
    throw std::runtime_error(std::string("'") + kTableName + "' is not one table of 82176 bytes");
  table = found.first;
}

// Returns 512 when every record has a key, so callers must not use the result as an index
// unchecked.
std::size_t DeviceTable::terminatorIndex() const {
  std::size_t index = 0;
  while (index < kSingleCount && table->singles[index].key[0] != 0) ++index;
  return index;
}

// Looks at the whole record, not just the key's first byte that ends the list. A full list has no
// such record and gives false.
bool DeviceTable::terminatorRecordIsZero() const {
  const std::size_t index = terminatorIndex();
  if (index == kSingleCount) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table->singles[index]);
  return std::all_of(bytes, bytes + sizeof(DeviceValue), [](unsigned char b) { return b == 0; });
}

std::vector<DeviceTable::Single> DeviceTable::singles() const {
  std::vector<Single> records;
  const std::size_t end = terminatorIndex();
  for (std::size_t i = 0; i < end; ++i) {
    const DeviceValue& record = table->singles[i];
    records.push_back(
        Single{i, keyOf(record.key), loadFloat(&record.value), record.isActuator != 0});
  }
  return records;
}

std::vector<DeviceTable::Array> DeviceTable::arrays() const {
  std::vector<Array> records;
  for (std::size_t i = 0; i < kArrayCount && table->arrays[i].key[0] != 0; ++i) {
    const DeviceArrayValue& record = table->arrays[i];
    // A count of 40 reads 32 values and a count of -1 reads none, while the record returned still
    // reports the raw count.
    const auto used = static_cast<std::size_t>(std::clamp<std::int32_t>(record.count, 0, 32));
    std::vector<float> values;
    for (std::size_t v = 0; v < used; ++v) values.push_back(loadFloat(&record.values[v]));
    records.push_back(Array{i, keyOf(record.key), values, record.count, record.isActuator != 0});
  }
  return records;
}

std::string DeviceTable::configFile() const {
  return std::string(table->configFile, strnlen(table->configFile, sizeof table->configFile));
}

DeviceValue* DeviceTable::findSingle(const std::string& key) const {
  const std::size_t end = terminatorIndex();
  for (std::size_t i = 0; i < end; ++i)
    if (keyOf(table->singles[i].key) == key) return &table->singles[i];
  return nullptr;
}

// Singles take precedence over arrays with the same key, and an array gives its first element.
// When nothing matches, the caller's value stays unchanged.
bool DeviceTable::read(const std::string& key, float& value) const {
  if (const DeviceValue* record = findSingle(key)) {
    value = loadFloat(&record->value);
    return true;
  }
  for (std::size_t i = 0; i < kArrayCount && table->arrays[i].key[0] != 0; ++i)
    if (keyOf(table->arrays[i].key) == key) {
      value = loadFloat(&table->arrays[i].values[0]);
      return true;
    }
  return false;
}

// Searches the singles only, and refuses unknown keys and records not marked as actuators.
bool DeviceTable::writeActuator(const std::string& key, float value) {
  DeviceValue* record = findSingle(key);
  if (!record || record->isActuator == 0) return false;
  storeFloat(&record->value, value);
  return true;
}

// The pairs hold addresses inside the shared table, so they must not outlive this object, which
// keeps the segment mapped.
std::vector<DeviceTable::Joint> DeviceTable::joints() {
  std::vector<Joint> joints;
  const std::size_t end = terminatorIndex();
  for (std::size_t i = 0; i < end; ++i) {
    DeviceValue& record = table->singles[i];
    const std::string key = keyOf(record.key);
    if (record.isActuator == 0 || !endsWith(key, kActuatorSuffix)) continue;
    // For example, "HeadYaw/Position/Actuator" becomes "HeadYaw/Position/Sensor".
    const std::string sensorKey =
        key.substr(0, key.size() - kActuatorSuffix.size()) + kSensorSuffix;
    // An actuator without a matching sensor is left out, so both pointers of a pair are set.
    if (const DeviceValue* sensor = findSingle(sensorKey))
      joints.push_back(Joint{&sensor->value, &record.value});
  }
  return joints;
}

}  // namespace ControlSoftware

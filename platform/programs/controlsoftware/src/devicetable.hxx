#pragma once
// The control software's side of the shared-value table: it opens the host's
// segment by name, finds "shared-values" and reads sensor slots and writes
// actuator slots. It keeps its own definition of the table's bytes, on
// purpose apart from the library's: if either side moves a field, the static
// checks here or the integration tests show it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/interprocess/managed_shared_memory.hpp>

namespace ControlSoftware {

struct DeviceValue {
  char key[128];
  float value;
  std::int32_t isActuator;
};

struct DeviceArrayValue {
  char key[128];
  float values[32];
  std::int32_t count;
  std::int32_t isActuator;
};

struct DeviceTableLayout {
  DeviceValue singles[512];
  DeviceArrayValue arrays[32];
  char configFile[4096];
};

static_assert(offsetof(DeviceValue, key) == 0, "key at 0");
static_assert(offsetof(DeviceValue, value) == 128, "value at 128");
static_assert(offsetof(DeviceValue, isActuator) == 132, "isActuator at 132");
static_assert(sizeof(DeviceValue) == 136, "single record of 136 bytes");
static_assert(offsetof(DeviceArrayValue, key) == 0, "key at 0");
static_assert(offsetof(DeviceArrayValue, values) == 128, "values at 128");
static_assert(offsetof(DeviceArrayValue, count) == 256, "count at 256");
static_assert(offsetof(DeviceArrayValue, isActuator) == 260, "isActuator at 260");
static_assert(sizeof(DeviceArrayValue) == 264, "multi record of 264 bytes");
static_assert(offsetof(DeviceTableLayout, singles) == 0, "singles at 0");
static_assert(offsetof(DeviceTableLayout, arrays) == 0x11000, "multi records at 0x11000");
static_assert(offsetof(DeviceTableLayout, configFile) == 0x13100, "config text at 0x13100");
static_assert(sizeof(DeviceTableLayout) == 82176, "table of 82176 bytes");
static_assert(alignof(DeviceTableLayout) == 4, "table aligned to 4");

class DeviceTable {
 public:
  // A single-value record as read: the key cut at its zero (or at 128 bytes
  // when a writer left none).
  struct Single {
    std::size_t index;
    std::string key;
    float value;
    bool isActuator;
  };

  struct Array {
    std::size_t index;
    std::string key;
    std::vector<float> values;  // `count` of them, at most 32
    std::int32_t count;
    bool isActuator;
  };

  // Throws std::runtime_error when the segment or the table is not there.
  explicit DeviceTable(const std::string& segmentName);

  std::size_t segmentSize() const { return segment.get_size(); }
  // The records before the terminator, and where the terminator is.
  std::vector<Single> singles() const;
  std::size_t terminatorIndex() const;
  bool terminatorRecordIsZero() const;
  std::vector<Array> arrays() const;
  std::string configFile() const;

  // The first float of the slot named `key`; false when there is none.
  bool read(const std::string& key, float& value) const;
  // Only an actuator slot is the device layer's to write.
  bool writeActuator(const std::string& key, float value);

  // Each joint's position sensor value copied into its position actuator.
  struct Joint {
    const float* sensor;
    float* actuator;
  };
  std::vector<Joint> joints();

 private:
  DeviceValue* findSingle(const std::string& key) const;

  boost::interprocess::managed_shared_memory segment;
  DeviceTableLayout* table;
};

// One 4-byte access per float, as the host does, so neither side tears one.
inline float loadFloat(const float* at) {
  float value;
  __atomic_load(at, &value, __ATOMIC_RELAXED);
  return value;
}

inline void storeFloat(float* at, float value) { __atomic_store(at, &value, __ATOMIC_RELAXED); }

}  // namespace ControlSoftware

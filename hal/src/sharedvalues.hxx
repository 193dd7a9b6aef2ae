#pragma once
// The table that the host and the control software's device layer share, byte
// for byte. The device layer finds it by name in the segment and reads and
// writes it with its own definition of this layout, so no field may move.

#include <cstddef>
#include <cstdint>

namespace zt {
namespace ipc {

constexpr std::size_t kKeyBytes = 128;       // 127 characters and the zero
constexpr std::size_t kSingleRecords = 512;  // the last one only ends the list
constexpr std::size_t kArrayRecords = 32;
constexpr std::size_t kArrayFloats = 32;
constexpr std::size_t kConfigFileBytes = 4096;  // 4095 characters and the zero

struct SharedValue {
  char key[kKeyBytes];
  float value;
  std::int32_t isActuator;
};

struct SharedArrayValue {
  char key[kKeyBytes];
  float values[kArrayFloats];
  std::int32_t count;
  std::int32_t isActuator;
};

struct SharedValues {
  // Writes nothing: the table starts as the new segment's zeros, and only the
  // bytes that the key table names are written afterwards.
  SharedValues() {}

  SharedValue singleValues[kSingleRecords];
  SharedArrayValue arrayValues[kArrayRecords];
  char configFile[kConfigFileBytes];
};

static_assert(sizeof(SharedValue) == 136 && offsetof(SharedValue, value) == 128 &&
                  offsetof(SharedValue, isActuator) == 132,
              "SharedValue layout");
static_assert(sizeof(SharedArrayValue) == 264 && offsetof(SharedArrayValue, values) == 128 &&
                  offsetof(SharedArrayValue, count) == 256 &&
                  offsetof(SharedArrayValue, isActuator) == 260,
              "SharedArrayValue layout");
static_assert(sizeof(SharedValues) == 82176 && alignof(SharedValues) == 4 &&
                  offsetof(SharedValues, arrayValues) == 69632 &&
                  offsetof(SharedValues, configFile) == 78080,
              "SharedValues layout");
static_assert(sizeof(float) == 4, "the table holds IEEE-754 single floats");

// The peer reads and writes the same floats at any time without a lock: each
// float crosses as one 4-byte access so that neither side sees half of one.
inline void storeFloat(float* at, float value) { __atomic_store(at, &value, __ATOMIC_RELAXED); }

inline float loadFloat(const float* at) {
  float value;
  __atomic_load(at, &value, __ATOMIC_RELAXED);
  return value;
}

}  // namespace ipc
}  // namespace zt

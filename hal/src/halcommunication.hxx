#pragma once
// The implementation behind Sim::HALInterface: it owns the shared-memory
// table, knows which table slot holds each value key, and moves floats between
// the host and those slots. Every operation runs on the host's thread and takes
// no lock; the control software reads and writes the same slots at any time.

#include <chrono>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include <vqrobotmodel/actuator.hxx>
#include <vqrobotmodel/sensor.hxx>

#include "deviceroutes.hxx"
#include "sharedvalues.hxx"
#include "shmfactory.hxx"

namespace VQ {
class VQProxy;
}

namespace Sim {
class VideoDeviceProbe;
}

namespace Sim {

class Actuator;
class CameraSensor;
class Model;

// Handles that share one implementation count it; the last one destroys it.
class HALCommunication
    : public boost::intrusive_ref_counter<HALCommunication, boost::thread_safe_counter> {
 public:
  static constexpr std::uint32_t kSegmentBytes = 2 * sizeof(zt::ipc::SharedValues);

  HALCommunication(const Model* model, int port);
  ~HALCommunication();
  HALCommunication(const HALCommunication&) = delete;
  HALCommunication& operator=(const HALCommunication&) = delete;

  // `values` holds `count` addresses of the host's floats.
  bool sendSensorValues(const Sensor* sensor, const float* const* values, std::size_t count);
  // The same for one value, the send of most of a step's devices.
  inline bool sendSensorValue(const Sensor* sensor, float value);
  inline float fetchAngleActuatorValue(const Actuator* actuator);
  inline float fetchCoupledActuatorValue(const Actuator* actuator);

  // The camera road (halcamera.cpp): images go as remote calls to the
  // control software's "VQVideoDevice" module at this port.
  void connectVideoDevice();
  const std::string activeCamera();
  int cameraBufferSize();
  // Reads at most the bytes that cameraBufferSize() last answered.
  bool sendCameraSensorValue(const CameraSensor* sensor, const unsigned char* image);

  // The keys under which the control software's device layer knows a device.
  static std::vector<std::string> sensorKeys(const Sensor* sensor);
  static std::vector<std::string> actuatorKeys(const Actuator* actuator);

  static std::string segmentName(int port);
  int port() const { return brokerPort; }

 private:
  // Where a key's floats live and how many the slot holds.
  struct Slot {
    float* first;
    std::size_t capacity;
  };

  // What one send will store, found before anything is stored.
  struct SendPlan {
    struct Write {
      float* at;
      std::size_t first;  // index of the first value address it takes
    };
    std::size_t perKey = 1;
    std::vector<Write> writes;
    std::vector<std::size_t> missing;  // indices of keys not in the table
  };

  // A device of the model, resolved once at construction: what the key rules
  // read of it then, and what a send or fetch of it does. Every call compares
  // the device with what was read, so that one whose name or size has changed,
  // or another device at the address of a freed one, takes the full road of
  // key rules and key map instead. What every call reads comes first.
  struct SensorRoute {
    Sensor::Type type;
    int dataSize = 0;
    // The one target of a one-value device, beside the fields every call
    // reads; null for every other device.
    float* single = nullptr;
    std::string name;
    std::vector<std::string> keys;
    SendPlan plan;
    // Where each of the send's values goes, by its index, when every key has
    // its slot; empty otherwise.
    std::vector<float*> targets;
  };
  struct ActuatorRoute {
    Actuator::Type type;
    std::string name;
    const float* slot = nullptr;  // null when its key is not in the table
  };

  inline const SensorRoute* routeOf(const Sensor* sensor) const;
  inline const ActuatorRoute* routeOf(const Actuator* actuator) const;
  bool sendOnRoute(const Sensor* sensor, const SensorRoute& route, const float* const* values,
                   std::size_t count);
  bool sendOffRoute(const Sensor* sensor, const float* const* values, std::size_t count);
  void resolveRoutes(const Model* model);
  std::string planSend(const Sensor* sensor, const std::vector<std::string>& keys,
                       std::size_t count, SendPlan& plan) const;
  bool countMatches(const Sensor* sensor, int dataSize, std::size_t count) const;
  bool store(const Sensor* sensor, const std::vector<std::string>& keys, const SendPlan& plan,
             const float* const* values) const;
  void buildKeyTable(const Model* model, zt::ipc::SharedValues& table);
  void registerSingleValueSensor(const Sensor* sensor, zt::ipc::SharedValues& table,
                                 std::size_t& counter);
  void registerMultiValueSensor(const Sensor* sensor, zt::ipc::SharedValues& table,
                                std::size_t& counter);
  void registerActuator(const Actuator* actuator, zt::ipc::SharedValues& table,
                        std::size_t& counter);
  void registerSingleValues(const std::string& device, const std::vector<std::string>& keys,
                            bool isActuator, zt::ipc::SharedValues& table, std::size_t& counter);
  inline float fetchActuatorValue(const Actuator* actuator, const char* notFoundText);
  // The camera road (halcamera.cpp).
  enum class CallFailure { TimedOut, Lost, Answered };
  bool videoDeviceReady();
  CallFailure failureOf(const std::exception& e) const;
  void videoDeviceLost(CallFailure failure, const char* question);
  // A member got the answers to `asked`.
  void videoDeviceAnswered(std::initializer_list<const char*> asked);
  void stopProbe();
  // A fetch whose device has no slot on its route, or no route that fits it.
  float fetchOffRoute(const Actuator* actuator, const ActuatorRoute* route,
                      const char* notFoundText);

  int brokerPort;
  std::map<std::string, Slot> keyMap;
  // Read only after construction, so the host's threads share them unlocked.
  DeviceRoutes<Sensor, SensorRoute> sensorRoutes;
  DeviceRoutes<Actuator, ActuatorRoute> actuatorRoutes;
  // Empty until a camera call reaches the module; dropped after the table.
  boost::shared_ptr<VQ::VQProxy> videoDevice;
  // What cameraBufferSize() last answered the host: a send reads no more.
  int announcedBytes = 0;
  // A send refused for a size the host was not told has said so.
  bool sizeChangeReported = false;
  // The control software was reached and then lost; its return is announced.
  bool videoDeviceMissing = false;
  // Time-outs in a row of the question that went unanswered last.
  int timeoutsInARow = 0;
  std::string unansweredQuestion;
  // Asks in the background, after a time-out, whether the control software
  // answers again; meanwhile the camera members answer at once.
  boost::shared_ptr<VideoDeviceProbe> probe;
  // When the member being run gives up.
  std::chrono::steady_clock::time_point callDeadline;
  // Declared last so that it goes first: the table is gone before the map
  // that points into it.
  std::unique_ptr<zt::ipc::ShmFactory> factory;
};

namespace detail {

// Equal texts, compared without a library call: every send and fetch of the
// step compares its device's name, and device names are short. Loads of
// eight (or four) bytes, the last of them overlapping the one before, so that
// no name takes a loop over its single bytes; none reads outside the texts.
inline __attribute__((always_inline)) bool sameText(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto differ = [x, y](std::size_t at, auto width) {
    decltype(width) u, v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u != v;
  };
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8)
      if (differ(at, std::uint64_t{})) return false;
    return !differ(n - 8, std::uint64_t{});
  }
  if (n >= 4) return !differ(0, std::uint32_t{}) && !differ(n - 4, std::uint32_t{});
  for (std::size_t at = 0; at < n; ++at)
    if (x[at] != y[at]) return false;
  return true;
}

}  // namespace detail

// The device's own answers are asked on every call (a host's device class may
// override them); only when they are what the route was built from does the
// call skip the key rules.
inline const HALCommunication::SensorRoute* HALCommunication::routeOf(const Sensor* sensor) const {
  const SensorRoute* route = sensorRoutes.find(sensor);
  if (!route || sensor->type() != route->type) return nullptr;
  // Both asked before either is compared, so that the comparison of the name
  // overlaps the second call.
  const std::string& name = sensor->name();
  const int dataSize = sensor->dataSize();
  return dataSize == route->dataSize && detail::sameText(name, route->name) ? route : nullptr;
}

inline const HALCommunication::ActuatorRoute* HALCommunication::routeOf(
    const Actuator* actuator) const {
  const ActuatorRoute* route = actuatorRoutes.find(actuator);
  return route && actuator->type() == route->type && detail::sameText(actuator->name(), route->name)
             ? route
             : nullptr;
}

inline bool HALCommunication::sendSensorValue(const Sensor* sensor, float value) {
  const SensorRoute* route = routeOf(sensor);
  if (route && route->single) {
    zt::ipc::storeFloat(route->single, value);
    return true;
  }
  const float* address = &value;
  return route ? sendOnRoute(sensor, *route, &address, 1) : sendOffRoute(sensor, &address, 1);
}

inline float HALCommunication::fetchActuatorValue(const Actuator* actuator,
                                                  const char* notFoundText) {
  const ActuatorRoute* route = routeOf(actuator);
  if (route && route->slot) return zt::ipc::loadFloat(route->slot);
  return fetchOffRoute(actuator, route, notFoundText);
}

inline float HALCommunication::fetchAngleActuatorValue(const Actuator* actuator) {
  return fetchActuatorValue(actuator,
                            "Error: HALInterface::fetchAngleActuatorValue actuator  not found !");
}

inline float HALCommunication::fetchCoupledActuatorValue(const Actuator* actuator) {
  return fetchActuatorValue(actuator,
                            "Error: HALInterface::fetchCoupledActuatorValue actuator  not found !");
}

}  // namespace Sim

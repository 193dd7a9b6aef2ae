// A Sim::HALInterface whose implementation could not be allocated: the host
// gets an empty handle, and every member then refuses with one text instead of
// following a null pointer. This program replaces the non-throwing operator
// new to make that one allocation fail.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

#include "vqsanitizers.hxx"

namespace {
// Makes one chosen allocation fail and checks how the resulting empty handle behaves. The test
// arms this flag just before it constructs the interface, the replaced operator new consumes it
// and returns null, and the constructor finishes without throwing or creating a segment. Each
// member is then called on the handle and on a copy of it, and has to throw the same text.
// Assigning a working interface at the end makes the handle usable again.
std::atomic<bool> failNextNothrowNew{false};
}  // namespace

#ifndef VQ_TEST_UNDER_ASAN
// The sanitizer runtime owns operator new; under it this test is skipped.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // exchange reads and clears the flag in one step, so a single request fails and the next ones,
  // such as those for the working interface below, succeed.
  if (failNextNothrowNew.exchange(false)) return nullptr;
  try {
    // Passing the request to the throwing form keeps all memory from one source, so the ordinary
    // operator delete fits blocks from either form.
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
#endif

namespace {

const char kNotConstructed[] =
    "Could not query HALInterface as it seems not correctly constructed.";

TEST(HalUnallocated, EveryMemberRefusesWithOneText) {
#ifdef VQ_TEST_UNDER_ASAN
  GTEST_SKIP() << "operator new cannot be replaced under AddressSanitizer";
#endif
  Sim::Model model(VQ::test::kValidConfig);
  const auto& angle = model.add<Sim::AngleSensor>("HeadYaw");
  const auto& coupled = model.add<Sim::CoupledSensor>("LHipYawPitch");
  const auto& bumper = model.add<Sim::BumperSensor>("BumperLFootLeft");
  const auto& fsr = model.add<Sim::FSRSensor>("LFsrFL");
  const auto& imu = model.add<Sim::InertialSensor>("InertialSensor");
  const auto& sonar = model.add<Sim::SonarSensor>("Sonar/US2");
  const auto& angleCommand = model.add<Sim::AngleActuator>("HeadYaw");
  const auto& coupledCommand = model.add<Sim::CoupledActuator>("LHipYawPitch");
  // Devices and port are made before the flag is armed, so that none of their allocations can use
  // it up.
  const int port = VQ::test::uniquePort();

  failNextNothrowNew = true;
  Sim::HALInterface hal(&model, port);
  // A cleared flag proves that the failure was really injected; were it still set, the handle
  // would be a working one and the calls below would test nothing.
  ASSERT_FALSE(failNextNothrowNew) << "the implementation was not allocated without throwing";
  EXPECT_FALSE(VQ::test::segmentExists(VQ::test::segmentName(port)))
      << "a segment without implementation";

  // The calls are wrapped so that one loop can run them all. The null device entry fixes the order
  // of the checks: an empty handle has to be noticed first, because the invalid_argument that a
  // null device causes elsewhere is no runtime_error and would escape the catch below.
  const std::vector<std::pair<const char*, std::function<void(Sim::HALInterface&)>>> members = {
      {"sendAngleSensorValue", [&](Sim::HALInterface& h) { h.sendAngleSensorValue(&angle, 1.0f); }},
      {"sendBumperSensorValue",
       [&](Sim::HALInterface& h) { h.sendBumperSensorValue(&bumper, 1.0f); }},
      {"sendCoupledSensorValue",
       [&](Sim::HALInterface& h) { h.sendCoupledSensorValue(&coupled, 1.0f); }},
      {"sendFSRSensorValue", [&](Sim::HALInterface& h) { h.sendFSRSensorValue(&fsr, 1.0f); }},
      {"sendInertialSensorValues",
       [&](Sim::HALInterface& h) { h.sendInertialSensorValues(&imu, {}); }},
      {"sendSonarSensorValues", [&](Sim::HALInterface& h) { h.sendSonarSensorValues(&sonar, {}); }},
      {"fetchAngleActuatorValue",
       [&](Sim::HALInterface& h) { h.fetchAngleActuatorValue(&angleCommand); }},
      {"fetchCoupledActuatorValue",
       [&](Sim::HALInterface& h) { h.fetchCoupledActuatorValue(&coupledCommand); }},
      {"a null device", [](Sim::HALInterface& h) { h.fetchAngleActuatorValue(nullptr); }},
  };
  // Copying an empty handle must itself work and give another empty handle that refuses in the
  // same way.
  Sim::HALInterface copy(hal);
  for (const auto& member : members) {
    for (Sim::HALInterface* handle : {&hal, &copy}) {
      try {
        member.second(*handle);
        ADD_FAILURE() << member.first << " ran on an empty handle";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kNotConstructed) << member.first;
      }
    }
  }

  // Assignment from a working interface gives the empty handle a table.
  Sim::HALInterface working(&model, port);
  hal = working;
  EXPECT_TRUE(hal.sendAngleSensorValue(&angle, 1.0f)) << "the assigned handle still refuses";
}

}  // namespace

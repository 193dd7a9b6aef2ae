// The cost of each send and fetch member of Sim::HALInterface, and of one
// whole simulation step of the example robot, next to their floors: one plain
// float store into the same segment through a cached pointer, and the step's
// 89 stores and loads the same way. Divide a member's time by BM_Floor's, and
// the step's by BM_StepFloor's, to read off what the interface costs over the
// stores themselves.

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/interprocess/managed_shared_memory.hpp>

#include <examplerobot/examplerobot.hxx>
#include <vqzebsim/halinterface.hxx>

#include "sharedvalues.hxx"

namespace {

// One robot and one interface for the whole run, on a port of this process
// (negative, so no test's segment name can be the same).
struct Rig {
  Rig()
      : port(-static_cast<int>(::getpid())),
        hal(&robot.model, port),
        segment(boost::interprocess::open_only, ("hal-sim" + std::to_string(port)).c_str()),
        table(segment.find<zt::ipc::SharedValues>("shared-values").first) {}
  Example::ExampleRobot robot;
  int port;
  Sim::HALInterface hal;
  boost::interprocess::managed_shared_memory segment;
  zt::ipc::SharedValues* table;
};

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_Floor(benchmark::State& state) {
  float* slot = &rig().table->singleValues[0].value;
  float value = 0.0f;
  for (auto _ : state) {
    *slot = value;
    benchmark::ClobberMemory();
    value += 1.0f;
  }
}
BENCHMARK(BM_Floor);

// The four single-value senders differ only in the device type.
template <class Device>
void sendSingle(benchmark::State& state, bool (Sim::HALInterface::*send)(const Device*, float),
                const Device* device) {
  float value = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize((rig().hal.*send)(device, value));
    value += 1.0f;
  }
}

template <class Device>
void sendMany(benchmark::State& state,
              bool (Sim::HALInterface::*send)(const Device*, std::vector<const float*>),
              const Device* device, std::size_t count) {
  std::vector<float> values(count, 0.5f);
  std::vector<const float*> addresses;
  for (const float& v : values) addresses.push_back(&v);
  for (auto _ : state) benchmark::DoNotOptimize((rig().hal.*send)(device, addresses));
}

template <class Device>
void fetch(benchmark::State& state, float (Sim::HALInterface::*fetchMember)(const Device*),
           const Device* device) {
  for (auto _ : state) benchmark::DoNotOptimize((rig().hal.*fetchMember)(device));
}

// The floor of one simulation step: the step's 89 values, the 64 sensor floats
// stored and the 25 actuator commands loaded, through slot pointers found once
// and with nothing in between. BM_SimulationStep divided by this is what the
// interface and the robot's own arithmetic cost over the table's accesses.
void BM_StepFloor(benchmark::State& state) {
  const zt::ipc::SharedValues& table = *rig().table;
  std::vector<float*> stores;
  std::vector<const float*> loads;
  for (const auto& record : table.singleValues) {
    if (record.key[0] == 0) break;
    float* at = const_cast<float*>(&record.value);
    if (record.isActuator)
      loads.push_back(at);
    else
      stores.push_back(at);
  }
  for (const auto& record : table.arrayValues)
    for (std::int32_t i = 0; i < record.count; ++i)
      stores.push_back(const_cast<float*>(&record.values[i]));
  std::vector<float> commands(loads.size());
  float value = 0.0f;
  for (auto _ : state) {
    for (float* at : stores) zt::ipc::storeFloat(at, value);
    for (std::size_t i = 0; i < loads.size(); ++i) commands[i] = zt::ipc::loadFloat(loads[i]);
    benchmark::DoNotOptimize(commands.data());
    benchmark::ClobberMemory();
    value += 1.0f;
  }
  state.counters["values"] = static_cast<double>(stores.size() + loads.size());
}
BENCHMARK(BM_StepFloor);

void BM_SimulationStep(benchmark::State& state) {
  int index = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rig().robot.step(rig().hal, index++));
}
BENCHMARK(BM_SimulationStep);

void registerMembers() {
  Rig& r = rig();
  using H = Sim::HALInterface;
  benchmark::RegisterBenchmark("BM_sendAngleSensorValue", sendSingle<Sim::AngleSensor>,
                               &H::sendAngleSensorValue, r.robot.angleJoints[0].sensor);
  benchmark::RegisterBenchmark("BM_sendCoupledSensorValue", sendSingle<Sim::CoupledSensor>,
                               &H::sendCoupledSensorValue, r.robot.coupledJoints[0].sensor);
  benchmark::RegisterBenchmark("BM_sendFSRSensorValue", sendSingle<Sim::FSRSensor>,
                               &H::sendFSRSensorValue, r.robot.footPressures[0]);
  benchmark::RegisterBenchmark("BM_sendBumperSensorValue", sendSingle<Sim::BumperSensor>,
                               &H::sendBumperSensorValue, r.robot.bumpers[0]);
  benchmark::RegisterBenchmark("BM_sendInertialSensorValues", sendMany<Sim::InertialSensor>,
                               &H::sendInertialSensorValues, r.robot.inertial, std::size_t{7});
  benchmark::RegisterBenchmark("BM_sendSonarSensorValues", sendMany<Sim::SonarSensor>,
                               &H::sendSonarSensorValues, r.robot.sonars[0], std::size_t{10});
  benchmark::RegisterBenchmark("BM_fetchAngleActuatorValue", fetch<Sim::AngleActuator>,
                               &H::fetchAngleActuatorValue, r.robot.angleJoints[0].actuator);
  benchmark::RegisterBenchmark("BM_fetchCoupledActuatorValue", fetch<Sim::CoupledActuator>,
                               &H::fetchCoupledActuatorValue, r.robot.coupledJoints[0].actuator);
}

}  // namespace

int main(int argc, char** argv) {
  registerMembers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// A bound method called by name through execute with 0, 1 and 3 value
// arguments, next to a direct C++ call of the same member: the ratio of each
// pair is the cost of dispatch by name (lookup, call lock, conversions).

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqvalue/vqvalue.hxx>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

namespace {

class Calc : public VQ::VQModule {
 public:
  explicit Calc(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "Calc") {
    declareMethod("zero", "Calc", "no argument");
    bindMember(this, &Calc::zero);
    declareMethod("one", "Calc", "one argument");
    bindMember(this, &Calc::one);
    declareMethod("three", "Calc", "three arguments");
    bindMember(this, &Calc::three);
  }
  // Not inlined, so that the direct call is a real call as through the invoker.
  __attribute__((noinline)) int zero() { return counter++; }
  __attribute__((noinline)) int one(const int& a) { return a + counter++; }
  __attribute__((noinline)) int three(const int& a, const int& b, const int& c) {
    return a + b + c + counter++;
  }

 private:
  int counter = 0;
};

// One broker and module for the whole run.
Calc& calc() {
  static boost::shared_ptr<VQ::VQBroker> broker =
      VQ::VQBroker::createBroker("bench_dispatch", "127.0.0.1", 0, "", 0, VQ::VQBroker::kOneWorker);
  static boost::shared_ptr<Calc> module = [] {
    auto made = boost::make_shared<Calc>(broker);
    made->registerWithBroker();
    return made;
  }();
  return *module;
}

VQ::VQValue arguments(int count) {
  VQ::VQValue args;
  args.arraySetSize(count);
  for (int i = 0; i < count; ++i) args[i] = VQ::VQValue(i + 1);
  return args;
}

void executeByName(benchmark::State& state, const char* method, int count) {
  Calc& module = calc();
  const VQ::VQValue args = arguments(count);
  VQ::VQValue result;
  for (auto _ : state) {
    module.execute(method, args, result);
    benchmark::DoNotOptimize(result);
  }
}

void BM_ExecuteNoArgument(benchmark::State& state) { executeByName(state, "zero", 0); }
void BM_ExecuteOneArgument(benchmark::State& state) { executeByName(state, "one", 1); }
void BM_ExecuteThreeArguments(benchmark::State& state) { executeByName(state, "three", 3); }

void BM_DirectNoArgument(benchmark::State& state) {
  Calc& module = calc();
  for (auto _ : state) benchmark::DoNotOptimize(module.zero());
}

void BM_DirectOneArgument(benchmark::State& state) {
  Calc& module = calc();
  int a = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(module.one(a));
  }
}

void BM_DirectThreeArguments(benchmark::State& state) {
  Calc& module = calc();
  int a = 1, b = 2, c = 3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(module.three(a, b, c));
  }
}

BENCHMARK(BM_ExecuteNoArgument);
BENCHMARK(BM_DirectNoArgument);
BENCHMARK(BM_ExecuteOneArgument);
BENCHMARK(BM_DirectOneArgument);
BENCHMARK(BM_ExecuteThreeArguments);
BENCHMARK(BM_DirectThreeArguments);

}  // namespace

BENCHMARK_MAIN();

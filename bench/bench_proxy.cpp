// What a call through a local proxy costs next to a direct C++ call of the
// same member: the typed route (lookup, type checks, direct call) and the
// generic route (argument Array, conversions, execute by name).

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqvalue/vqvalue.hxx>

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

namespace {

class Adder : public VQ::VQModule {
 public:
  Adder(boost::shared_ptr<VQ::VQBroker> broker, const std::string& name)
      : VQ::VQModule(broker, name) {
    declareMethod("add", "VQModule", "Adds two ints.");
    declareParameter("a", "first");
    declareParameter("b", "second");
    declareReturn("sum", "a + b");
    bindMember(this, &Adder::add);
  }
  // Not inlined, so that the direct call is a real call as through the invoker.
  __attribute__((noinline)) int add(const int& a, const int& b) { return a + b; }
};

// One broker and module for the whole run; the manager stops it at exit.
struct Fixture {
  Fixture()
      : broker(VQ::VQBroker::createBroker("bench", "", 0, "", 0,
                                          VQ::VQBroker::kKeepAlive | VQ::VQBroker::kOneWorker)),
        adder(boost::make_shared<Adder>(broker, "adder")) {
    adder->registerWithBroker();
    proxy = boost::make_shared<VQ::VQProxy>(broker, "adder");
  }
  boost::shared_ptr<VQ::VQBroker> broker;
  boost::shared_ptr<Adder> adder;
  boost::shared_ptr<VQ::VQProxy> proxy;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DirectCall(benchmark::State& state) {
  Adder* adder = fixture().adder.get();
  int a = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(adder->add(a, 2));
  }
}
BENCHMARK(BM_DirectCall);

void BM_TypedProxyCall(benchmark::State& state) {
  VQ::VQProxy& proxy = *fixture().proxy;
  int a = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(proxy.call<int, int, int>("add", a, 2));
  }
}
BENCHMARK(BM_TypedProxyCall);

void BM_GenericProxyCall(benchmark::State& state) {
  VQ::VQProxy& proxy = *fixture().proxy;
  VQ::VQValue args;
  args.arrayPush(VQ::VQValue(1));
  args.arrayPush(VQ::VQValue(2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(proxy.genericCall("add", args));
  }
}
BENCHMARK(BM_GenericProxyCall);

}  // namespace

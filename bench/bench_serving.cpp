// The broker's server under many kept-alive clients, next to a plain server
// of the same vqbroker service on the SOAP runtime (plain_broker_server: the
// generated dispatcher, one thread per connection), each in a process of its
// own and both measured in the same run by the same clients:
// - small "callZebko" calls (one int, answered back) from 1, 16, 64 and 256
//   concurrent clients, each on its own kept-alive connection, one call after
//   the other: calls per second, the 99th percentile of a call's time, and
//   errors (no answer, a closed connection or a wrong answer) as counters;
// - the server's resident memory per idle kept-alive connection (128
//   connections that have made one call each).
// At the end the run prints each broker figure as a share of the plain
// server's.

#include "benchfigures.hxx"
#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "rawtcp.hxx"
#include "servingpeers.hxx"
#include "testserver.hxx"

#include "childprocess.hxx"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kIdleConnections = 128;
const std::chrono::seconds kWindow(3);

// The two servers, each in a process of its own.
struct Servers {
  std::unique_ptr<VQ::test::BrokerProcess> broker;
  std::unique_ptr<VQ::test::ChildProcess> plain;
  int plainPort = 0;

  Servers() {
    VQ::test::raiseFileLimit();
    broker.reset(new VQ::test::BrokerProcess(
        {"--name", "benchServing", "--modules", "--seconds", "100000"}));
    plain.reset(new VQ::test::ChildProcess({VQ_PLAIN_BROKER_SERVER}));
    std::string line;
    if (plain->readLine(line, 10000)) plainPort = std::atoi(line.c_str());
  }

  int port(int server) const { return server == 0 ? broker->port() : plainPort; }
  pid_t pid(int server) const { return server == 0 ? broker->processId() : plain->processId(); }
};

// The servers the calls are measured on, started once for the run.
Servers& servers() {
  static Servers made;
  return made;
}
const char* nameOf(int server) { return server == 0 ? "broker" : "plain"; }

// Sends `request` on a kept-alive connection and reads its whole answer;
// false when none came within 10 s (the connection is then closed).
bool call(int& fd, int port, const std::string& request, std::string& answer) {
  if (fd < 0) fd = VQ::test::connectWithin(port, 10000);
  if (fd < 0) return false;
  answer.clear();
  const bool ok = VQ::test::sendAll(fd, request.data(), request.size()) &&
                  VQ::test::readAnswerOn(fd, answer, 10000) == VQ::test::Reading::Whole;
  if (!ok) {
    ::close(fd);
    fd = -1;
  }
  return ok;
}

// The same small call for both servers: the broker's VQTestModule answers
// the int back, and so does the plain server's callZebko, which answers its
// whole argument list.
std::string echoRequest(int port, int value) {
  return VQ::test::callRequest(port, "VQTestModule", "echo",
                               "<item xsi:type=\"xsd:int\">" + std::to_string(value) + "</item>");
}

bool isEcho(const std::string& answer, int value) {
  return VQ::test::statusOf(answer) == 200 &&
         answer.find("<item xsi:type=\"xsd:int\">" + std::to_string(value) + "</item>") !=
             std::string::npos;
}

void BM_SmallCalls(benchmark::State& state) {
  const int server = static_cast<int>(state.range(0));
  const int clients = static_cast<int>(state.range(1));
  const int port = servers().port(server);
  if (port == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  state.SetLabel(nameOf(server));
  long calls = 0, errors = 0;
  std::vector<double> latencies;
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> stopping{false};
    std::vector<std::vector<double>> times(clients);
    std::vector<long> failed(clients, 0);
    std::vector<std::thread> threads;
    // Every client connects and makes one call before the window opens.
    std::atomic<int> ready{0};
    const auto started = Clock::now();
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        int fd = -1;
        std::string answer;
        int value = c * 1000003;
        call(fd, port, echoRequest(port, value), answer);
        ++ready;
        while (!stopping) {
          ++value;
          const std::string request = echoRequest(port, value);
          const auto start = Clock::now();
          const bool answered = call(fd, port, request, answer);
          const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
          if (answered && isEcho(answer, value)) {
            times[c].push_back(us);
          } else {
            ++failed[c];
          }
        }
        if (fd >= 0) ::close(fd);
      });
    }
    while (ready < clients && Clock::now() - started < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto open = Clock::now();
    std::this_thread::sleep_for(kWindow);
    stopping = true;
    for (std::thread& thread : threads) thread.join();
    const double window = std::chrono::duration<double>(Clock::now() - open).count();
    state.SetIterationTime(window);
    seconds += window;
    for (int c = 0; c < clients; ++c) {
      calls += static_cast<long>(times[c].size());
      errors += failed[c];
      latencies.insert(latencies.end(), times[c].begin(), times[c].end());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies.empty()
                         ? 0
                         : latencies[std::min(latencies.size() - 1,
                                              static_cast<std::size_t>(0.99 * latencies.size()))];
  state.counters["calls_per_s"] = seconds > 0 ? calls / seconds : 0;
  state.counters["p99_us"] = p99;
  state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_SmallCalls)
    ->ArgNames({"server", "clients"})
    ->ArgsProduct({{0, 1}, {1, 16, 64, 256}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What an idle kept-alive connection costs the server: 128 connections make
// one call each and stay open; the resident memory of a fresh server process
// (one whose heap no earlier load has grown) before and after.
void BM_IdleConnectionMemory(benchmark::State& state) {
  const int server = static_cast<int>(state.range(0));
  state.SetLabel(nameOf(server));
  double perConnection = 0;
  long errors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Servers fresh;
    state.ResumeTiming();
    const int port = fresh.port(server);
    if (port == 0) {
      state.SkipWithError("the server did not start");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = VQ::test::processFigures(fresh.pid(server)).rssKb;
    std::vector<int> fds(kIdleConnections, -1);
    std::string answer;
    for (int i = 0; i < kIdleConnections; ++i) {
      if (!call(fds[i], port, echoRequest(port, i), answer) || !isEcho(answer, i)) ++errors;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = VQ::test::processFigures(fresh.pid(server)).rssKb;
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    perConnection = static_cast<double>(after - before) / kIdleConnections;
  }
  state.counters["kB_per_connection"] = perConnection;
  state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_IdleConnectionMemory)
    ->ArgNames({"server"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The broker's figures as shares of the plain server's, from what the
// reporter kept (the medians when only aggregates are reported).
void printRatios(const VQ::bench::FiguresReporter& figures) {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  for (int clients : {1, 16, 64, 256}) {
    const auto name = [clients](int server) {
      return "BM_SmallCalls/server:" + std::to_string(server) +
             "/clients:" + std::to_string(clients) + "/iterations:1/manual_time";
    };
    const auto counter = [&](int server, const char* counterName) {
      return figures.counter(name(server), counterName);
    };
    if (!figures.find(name(0)) || !figures.find(name(1))) continue;
    std::printf(
        "%3d clients: broker / plain server: calls per second %.2f, p99 %.2f; errors %.0f "
        "(broker), %.0f (plain)\n",
        clients, ratio(counter(0, "calls_per_s"), counter(1, "calls_per_s")),
        ratio(counter(0, "p99_us"), counter(1, "p99_us")), counter(0, "errors"),
        counter(1, "errors"));
  }
  const std::string idle = "BM_IdleConnectionMemory/server:";
  if (figures.find(idle + "0/iterations:1") && figures.find(idle + "1/iterations:1")) {
    std::printf("memory per idle connection: broker %.1f kB, plain server %.1f kB\n",
                figures.counter(idle + "0/iterations:1", "kB_per_connection"),
                figures.counter(idle + "1/iterations:1", "kB_per_connection"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  servers();
  VQ::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

// GET and PUT of a 10 MB file through a broker's port, next to GET of the
// same file from python3's http.server in the same run, and a broker page with
// ten modules. At the end the run prints the broker's GET throughput as a
// share of the plain server's.

#include "httptestclient.hxx"
#include "rawtcp.hxx"
#include "webtestfixture.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqmodule.hxx>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

using VQ::test::HttpTestClient;

namespace {

// 10,485,760 bytes. The same constant sizes the file on disk, sets the shortest answer a GET
// accepts and gives the bytes counted per iteration, so the rates stay right only while all three
// use it.
const std::size_t kFileSize = 10 * 1024 * 1024;
const char kFileName[] = "bench-10MB.bin";

// Listens just long enough to learn a port number, then closes the socket so that another process
// can bind it. The number is not reserved.
int freePort() {
  int port = 0;
  const int fd = VQ::test::listenOnLoopback(1, port);
  if (fd >= 0) ::close(fd);
  return port;
}

// python3 -m http.server on 127.0.0.1, serving one folder, stopped with the run.
class PlainServer {
 public:
  // The port is chosen before the fork, so parent and child both know it. The parent then probes
  // until a connection succeeds, so no benchmark meets a server that is still starting.
  explicit PlainServer(const std::string& folder) : boundPort(freePort()) {
    pid = ::fork();
    // The child becomes python3. execlp returns only on failure, and _exit then ends the child
    // without running the destructors and stdio flushes it inherited from the parent.
    if (pid == 0) {
      const std::string portText = std::to_string(boundPort);
      ::execlp("python3", "python3", "-m", "http.server", portText.c_str(), "--bind", "127.0.0.1",
               "--directory", folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // 500 tries with a 10 ms sleep after each refused one, so about 5 seconds of waiting at most.
    for (int i = 0; i < 500; ++i) {
      try {
        HttpTestClient probe(boundPort);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~PlainServer() {
    // After a failed fork pid is -1, and kill(-1, ...) would signal every process this user may
    // signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  int port() const { return boundPort; }

 private:
  int boundPort;
  pid_t pid = -1;
};

class Pages : public VQ::VQModule {
 public:
  Pages(boost::shared_ptr<VQ::VQBroker> broker, const std::string& name) : VQModule(broker, name) {
    setModuleDescription("A module of the page benchmark.\nWith a second line.");
  }
};

// The broker's port, its broker, and the plain server, for the whole run.
struct Stage {
  // Members are destroyed in reverse order, after the destructor's body: the brokers are killed
  // first, then the python3 server is stopped, and this port goes last.
  VQ::test::WebTestServer port;
  boost::shared_ptr<VQ::VQBroker> broker;
  std::string plainFolder;
  std::unique_ptr<PlainServer> plain;

  Stage() : port(30) {
    const VQ::test::WebFolders& folders = VQ::test::webFolders();
    broker = VQ::VQBroker::createBroker("bench_http", "127.0.0.1", port.port(), "", 0,
                                        VQ::VQBroker::kKeepAlive);
    // Registers Module0 to Module9. BM_BrokerPage looks for the last name, so a change of the
    // count must be made there too.
    for (int i = 0; i < 10; ++i) {
      auto module = boost::make_shared<Pages>(broker, "Module" + std::to_string(i));
      module->registerWithBroker();
    }
    // Both servers get identical bytes, each in its own folder. The plain server starts only once
    // its file is written.
    const std::string bytes = VQ::test::patternBytes(kFileSize);
    VQ::test::writeFile(VQ::test::tmpFolder() + "/" + kFileName, bytes);
    plainFolder = folders.root + "/plain";
    VQ::test::writeFile(plainFolder + "/" + kFileName, bytes);
    plain.reset(new PlainServer(plainFolder));
  }
  ~Stage() { VQ::VQBrokerManager::getInstance()->killAllBroker(); }
};

Stage& stage() {
  static Stage made;
  return made;
}

// One GET of the file per iteration, each on a connection of its own, as a
// browser or a plain client fetches it.
void getFile(benchmark::State& state, int port, const std::string& path) {
  // Connecting and closing are inside the timed loop, for both servers alike.
  for (auto _ : state) {
    HttpTestClient client(port);
    client.send(VQ::test::httpRequest("GET", path, port));
    // The answer holds the headers as well as the body, so a complete one is longer than
    // kFileSize, while an error page falls far short.
    if (client.readAnswer().size() < kFileSize) state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_GetFileFromBroker(benchmark::State& state) {
  getFile(state, stage().port.port(), std::string("/tmp/") + kFileName);
}
BENCHMARK(BM_GetFileFromBroker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetFileFromPlainServer(benchmark::State& state) {
  getFile(state, stage().plain->port(), std::string("/") + kFileName);
}
BENCHMARK(BM_GetFileFromPlainServer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PutFileToBroker(benchmark::State& state) {
  const int port = stage().port.port();
  // Built once outside the loop, so making 10 MB of pattern is not timed. Unlike the GETs, all
  // PUTs share one connection.
  const std::string request =
      VQ::test::putRequest("/tmp/bench-upload.bin", port, VQ::test::patternBytes(kFileSize));
  HttpTestClient client(port);
  for (auto _ : state) {
    client.send(request);
    if (VQ::test::answerBody(client.readAnswer()) != "ok\n") state.SkipWithError("PUT failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PutFileToBroker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrokerPage(benchmark::State& state) {
  const int port = stage().port.port();
  for (auto _ : state) {
    const std::string page = VQ::test::fetch(port, "/");
    if (page.find("Module9") == std::string::npos) state.SkipWithError("page without its modules");
  }
}
BENCHMARK(BM_BrokerPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's bytes per second for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // SetBytesProcessed is what creates this counter, so BM_BrokerPage leaves no entry. When a name
  // is reported again, the later rate replaces the earlier.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto found = run.counters.find("bytes_per_second");
      if (found != run.counters.end()) rates[run.benchmark_name()] = found->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    // UseRealTime adds "/real_time" to the reported name; without it these lookups find nothing. A
    // benchmark left out by a filter has no rate, and its ratio is not printed. Rates of 800 and
    // 1000 MB/s print 0.80.
    const auto broker = rates.find("BM_GetFileFromBroker/real_time");
    const auto plain = rates.find("BM_GetFileFromPlainServer/real_time");
    const auto put = rates.find("BM_PutFileToBroker/real_time");
    if (broker != rates.end() && plain != rates.end() && plain->second > 0) {
      std::printf("GET through the broker / GET from python3 http.server: %.2f\n",
                  broker->second / plain->second);
    }
    if (put != rates.end() && plain != rates.end() && plain->second > 0) {
      std::printf("PUT through the broker / GET from python3 http.server: %.2f\n",
                  put->second / plain->second);
    }
  }

 private:
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the servers and files up front, so their setup does not fall into the first benchmark,
  // and only after bad arguments have been turned away.
  stage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}

// GET and PUT of a 10 MB file through a broker's port (a test broker in a
// process of its own, served by the broker's own server), next to GET of the
// same file from python3's http.server and, when it is installed, from nginx
// on a private configuration, in the same run and by the same client: one
// GET per iteration, each on a connection of its own, the body counted and
// dropped as it comes. Also a broker page. At the end the run prints the
// broker's throughput as a share of each plain server's, in every reporting
// mode (the medians when only the aggregates are reported).

#include "benchfigures.hxx"

#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "rawtcp.hxx"
#include "servingpeers.hxx"
#include "webtestfixture.hxx"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using VQ::test::HttpTestClient;

namespace {

const std::size_t kFileSize = 10 * 1024 * 1024;
const char kFileName[] = "bench-10MB.bin";
const char kNginx[] = "/usr/sbin/nginx";

// Listens just long enough to learn a port number, then closes the socket so that another process
// can bind it. The number is not reserved.
int freePort() {
  int port = 0;
  const int fd = VQ::test::listenOnLoopback(1, port);
  if (fd >= 0) ::close(fd);
  return port;
}

bool waitListening(int port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = VQ::test::connectWithin(port, 100);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A program started on its own, ended (and waited for) with the run.
class Server {
 public:
  explicit Server(const std::vector<std::string>& argv) {
    pid = ::fork();
    if (pid == 0) {
      // Their request logs are not the run's output.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  pid_t pid = -1;
};

// nginx serving `root` on 127.0.0.1:`port`, everything it writes kept under
// `folder`; the machine's own configuration is not read.
std::unique_ptr<Server> startNginx(const std::string& folder, const std::string& root, int port) {
  if (::access(kNginx, X_OK) != 0) return nullptr;
  const std::string config = folder + "/nginx.conf";
  std::ofstream out(config);
  out << "daemon off;\nworker_processes 1;\nuser root;\npid " << folder << "/nginx.pid;\n"
      << "error_log " << folder << "/error.log;\nevents { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
      << "  default_type application/octet-stream;\n"
      << "  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder
      << "/proxy;\n  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder
      << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n  }\n}\n";
  out.close();
  std::unique_ptr<Server> server(
      new Server({kNginx, "-p", folder, "-c", config, "-e", folder + "/error.log"}));
  if (!waitListening(port)) return nullptr;
  return server;
}

// The broker, the plain servers and the file, for the whole run.
struct Stage {
  std::unique_ptr<VQ::test::BrokerProcess> broker;
  std::string plainFolder;
  int pythonPort = 0;
  int nginxPort = 0;
  std::unique_ptr<Server> python;
  std::unique_ptr<Server> nginx;

  Stage() {
    const VQ::test::WebFolders& folders = VQ::test::webFolders();
    const std::string bytes = VQ::test::patternBytes(kFileSize);
    // The broker inherits the folders through the environment.
    VQ::test::writeFile(VQ::test::userFolder("behaviors") + "/" + kFileName, bytes);
    broker.reset(
        new VQ::test::BrokerProcess({"--name", "benchHttp", "--modules", "--seconds", "100000"}));
    plainFolder = folders.root + "/plain";
    VQ::test::writeFile(plainFolder + "/" + kFileName, bytes);
    pythonPort = freePort();
    python.reset(new Server({"python3", "-m", "http.server", std::to_string(pythonPort), "--bind",
                             "127.0.0.1", "--directory", plainFolder}));
    if (!waitListening(pythonPort)) pythonPort = 0;
    nginxPort = freePort();
    nginx = startNginx(folders.root, plainFolder, nginxPort);
    if (!nginx) nginxPort = 0;
  }
};

Stage& stage() {
  static Stage made;
  return made;
}

// One GET on a new connection: the head is read, the body counted against
// its Content-Length and dropped. The body's size, or 0 when it broke off.
std::size_t getOnce(int port, const std::string& request, std::vector<char>& block) {
  const int fd = VQ::test::connectWithin(port, 5000);
  if (fd < 0) return 0;
  std::size_t body = 0;
  if (VQ::test::sendAll(fd, request.data(), request.size())) {
    std::string head;
    std::size_t length = std::string::npos;
    for (;;) {
      const ssize_t got = ::recv(fd, block.data(), block.size(), 0);
      if (got <= 0) break;
      if (length == std::string::npos) {
        head.append(block.data(), static_cast<std::size_t>(got));
        const std::size_t end = head.find("\r\n\r\n");
        const std::size_t lfEnd = head.find("\n\n");
        const std::size_t start = end != std::string::npos     ? end + 4
                                  : lfEnd != std::string::npos ? lfEnd + 2
                                                               : std::string::npos;
        if (start == std::string::npos) continue;
        const std::size_t field = head.find("Content-Length: ");
        if (field == std::string::npos || field > start) break;
        length = std::strtoul(head.c_str() + field + 16, nullptr, 10);
        body = head.size() - start;
      } else {
        body += static_cast<std::size_t>(got);
      }
      if (body >= length) break;
    }
  }
  ::close(fd);
  return body;
}

void getFile(benchmark::State& state, int port, const std::string& path) {
  if (port == 0) {
    state.SkipWithError("the server is not there");
    return;
  }
  const std::string request = VQ::test::httpRequest("GET", path, port);
  std::vector<char> block(256 * 1024);
  for (auto _ : state) {
    if (getOnce(port, request, block) != kFileSize) {
      state.SkipWithError("short answer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_GetFileFromBroker(benchmark::State& state) {
  getFile(state, stage().broker->port(), std::string("/behaviors/") + kFileName);
}
BENCHMARK(BM_GetFileFromBroker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetFileFromPython(benchmark::State& state) {
  getFile(state, stage().pythonPort, std::string("/") + kFileName);
}
BENCHMARK(BM_GetFileFromPython)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetFileFromNginx(benchmark::State& state) {
  if (stage().nginxPort == 0) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  getFile(state, stage().nginxPort, std::string("/") + kFileName);
}
BENCHMARK(BM_GetFileFromNginx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PutFileToBroker(benchmark::State& state) {
  const int port = stage().broker->port();
  const std::string request =
      VQ::test::putRequest("/behaviors/bench-upload.bin", port, VQ::test::patternBytes(kFileSize));
  HttpTestClient client(port);
  for (auto _ : state) {
    client.send(request);
    if (VQ::test::answerBody(client.readAnswer()) != "ok\n") {
      state.SkipWithError("PUT failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PutFileToBroker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrokerPage(benchmark::State& state) {
  const int port = stage().broker->port();
  for (auto _ : state) {
    const std::string page = VQ::test::fetch(port, "/");
    if (page.find("VQTestModule") == std::string::npos) {
      state.SkipWithError("page without its modules");
      break;
    }
  }
}
BENCHMARK(BM_BrokerPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The ratios of the rates kept by the reporter, printed after the table in
// every reporting mode.
void printRatios(const VQ::bench::FiguresReporter& figures) {
  const auto rate = [&](const char* name) {
    return figures.counter(std::string(name) + "/real_time", "bytes_per_second");
  };
  const auto printRatio = [&](const char* what, const char* figure, const char* floor) {
    const double a = rate(figure);
    const double b = rate(floor);
    if (a > 0 && b > 0) std::printf("%s: %.2f\n", what, a / b);
  };
  printRatio("GET through the broker / GET from python3 http.server", "BM_GetFileFromBroker",
             "BM_GetFileFromPython");
  printRatio("GET through the broker / GET from nginx", "BM_GetFileFromBroker",
             "BM_GetFileFromNginx");
  printRatio("PUT through the broker / GET from python3 http.server", "BM_PutFileToBroker",
             "BM_GetFileFromPython");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  stage();
  VQ::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

// One networked broker in a process of its own, the peer of the tests that
// cross a process boundary. It prints its port on a line of its own once it
// listens, and stays up until SIGTERM, its "exit" operation or --seconds.
//
//   vq_test_broker [--name N] [--ip IP] [--port P] [--parent-ip IP]
//                  [--parent-port P] [--flags F] [--modules] [--seconds S]
//                  [--memory] [--logger] [--spare-files N]
//
// --memory and --logger host stand-ins of the control software's memory and
// logger modules, which print what they receive on standard output.
// --spare-files leaves the process, once it listens, only N file descriptors
// beyond those it holds, so that accepting runs out of them.

#include "vqtestmodule.hxx"
#include <vqtestcontrolmodules.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokermanager.hxx>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>

namespace {

std::atomic<bool> terminated{false};

void onTerminate(int) { terminated = true; }

struct Options {
  std::string name = "testBroker";
  std::string ip = "127.0.0.1";
  int port = 0;
  std::string parentIp;
  int parentPort = 0;
  int flags = 0;
  bool modules = false;
  bool memory = false;
  bool logger = false;
  int seconds = 60;
  int spareFiles = -1;
};

// Lowers the limit of open files so that `spare` more can be opened: new
// descriptors take the lowest free numbers, and the limit bounds the number.
void limitFiles(int spare) {
  int limit = 0;
  for (int free = 0; free < spare && limit < 65536; ++limit) {
    if (::fcntl(limit, F_GETFD) == -1) ++free;
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = static_cast<rlim_t>(limit);
  ::setrlimit(RLIMIT_NOFILE, &files);
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--modules") {
      options.modules = true;
      continue;
    }
    if (flag == "--memory" || flag == "--logger") {
      (flag == "--memory" ? options.memory : options.logger) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--name")
      options.name = value;
    else if (flag == "--ip")
      options.ip = value;
    else if (flag == "--port")
      options.port = std::atoi(value.c_str());
    else if (flag == "--parent-ip")
      options.parentIp = value;
    else if (flag == "--parent-port")
      options.parentPort = std::atoi(value.c_str());
    else if (flag == "--flags")
      options.flags = std::atoi(value.c_str());
    else if (flag == "--seconds")
      options.seconds = std::atoi(value.c_str());
    else if (flag == "--spare-files")
      options.spareFiles = std::atoi(value.c_str());
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--name N] [--ip IP] [--port P] [--parent-ip IP] "
                 "[--parent-port P] [--flags F] [--modules] [--seconds S] [--memory] [--logger] "
                 "[--spare-files N]\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGINT, onTerminate);
  boost::shared_ptr<VQ::VQBroker> broker;
  try {
    broker = VQ::VQBroker::createBroker(options.name, options.ip, options.port, options.parentIp,
                                        options.parentPort, options.flags, "", true);
    if (options.modules) {
      boost::make_shared<VQ::test::VQTestModule>(broker)->registerWithBroker();
    }
    if (options.memory) VQ::test::hostModule<VQ::test::VQTestMemory>(broker)->received.echo = true;
    if (options.logger) VQ::test::hostModule<VQ::test::VQTestLogger>(broker)->received.echo = true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vq_test_broker: %s\n", error.what());
    return 1;
  }
  if (options.spareFiles >= 0) limitFiles(options.spareFiles);
  std::printf("%d\n", broker->getPort());
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  while (!terminated && !broker->isStopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  broker->shutdown();
  // A shutdown that the "exit" operation started runs on a worker: the
  // process ends once it has.
  broker->getImpl().waitForShutdown();
  broker.reset();
  return 0;
}

#include "brokerprocess.hxx"

#include <chrono>
#include <cstdlib>
#include <string>

namespace VQ {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> commandLine(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VQ_TEST_BROKER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// `program` under env(1), which sets the environment and folder first.
std::vector<std::string> commandLine(const BrokerProcess::Setting& setting,
                                     const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/env"};
  if (!setting.folder.empty()) argv.push_back("--chdir=" + setting.folder);
  for (const std::string& name : setting.unset) argv.push_back("--unset=" + name);
  argv.insert(argv.end(), setting.set.begin(), setting.set.end());
  argv.push_back(setting.program.empty() ? std::string(VQ_TEST_BROKER) : setting.program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Never negative; less than a whole millisecond counts as 0, which ends the reading loops.
int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string testBrokerProgram() { return VQ_TEST_BROKER; }

BrokerProcess::BrokerProcess(const std::vector<std::string>& arguments)
    : BrokerProcess(commandLine(arguments), 0) {}

BrokerProcess::BrokerProcess(const Setting& setting, const std::vector<std::string>& arguments)
    : BrokerProcess(commandLine(setting, arguments), 0) {}

BrokerProcess::BrokerProcess(const std::vector<std::string>& argv, int)
    : process(argv, VQ::test::ChildProcess::Errors::Piped) {
  // Log lines may come first: the port is the first line of digits alone.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string line;
  while (remainingMs(deadline) > 0 && process.readLine(line, remainingMs(deadline))) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      listeningPort = std::atoi(line.c_str());
      break;
    }
  }
}

std::string BrokerProcess::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(listeningPort);
}

int BrokerProcess::waitForExit(int timeoutMs) {
  // Only the wait that sees the end reports it.
  if (exitSeen || !process.waitFor(timeoutMs)) return -1;
  exitSeen = true;
  const int status = process.wait();
  // An abnormal end also gives -1, so -1 alone does not mean that the process still runs.
  return process.exitedNormally() ? status : -1;
}

bool BrokerProcess::waitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  // Lines read here are gone for later waits, including those before the match.
  while (remainingMs(deadline) > 0 && process.readLine(line, remainingMs(deadline))) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace test
}  // namespace VQ

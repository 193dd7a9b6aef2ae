#include "brokerprocess.hxx"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace VQ {
namespace test {

namespace {

bool readLine(int fd, std::string& line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    char c;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

BrokerProcess::BrokerProcess(const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return;
  pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    std::vector<char*> argv;
    std::string program = VQ_TEST_BROKER;
    argv.push_back(&program[0]);
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::_Exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd = out[0];
  errFd = err[0];
  // Log lines may come first: the port is the first line of digits alone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    std::string line;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!readLine(outFd, line, static_cast<int>(left.count()))) break;
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      listeningPort = std::atoi(line.c_str());
      break;
    }
  }
}

BrokerProcess::~BrokerProcess() {
  if (pid > 0 && !ended) {
    ::kill(pid, SIGTERM);
    if (waitForExit(5000) == -1 && !ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
}

std::string BrokerProcess::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(listeningPort);
}

int BrokerProcess::waitForExit(int timeoutMs) {
  if (pid <= 0 || ended) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool BrokerProcess::waitForError(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char block[4096];
  while (errorSeen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || errFd < 0) return false;
    pollfd waiting{errFd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::read(errFd, block, sizeof block);
    if (n <= 0) return false;
    errorSeen.append(block, static_cast<std::size_t>(n));
  }
  return true;
}

bool BrokerProcess::waitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::string line;
    if (left.count() <= 0 || !readLine(outFd, line, static_cast<int>(left.count()))) return false;
    if (line.find(text) != std::string::npos) return true;
  }
}

void BrokerProcess::sendSignal(int signal) {
  if (pid > 0 && !ended) ::kill(pid, signal);
}

std::string BrokerProcess::errorOutput() const {
  std::string text = errorSeen;
  char block[4096];
  pollfd waiting{errFd, POLLIN, 0};
  while (errFd >= 0 && ::poll(&waiting, 1, 0) > 0) {
    const ssize_t n = ::read(errFd, block, sizeof block);
    if (n <= 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace test
}  // namespace VQ

#include <controlsoftware/childprocess.hxx>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace ControlSoftware {

namespace {

constexpr int kNotWaited = -1;

// Owns a file descriptor until it is handed on.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : pid_(-1), output_(-1), status_(kNotWaited) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  Descriptor readEnd{ends[0]}, writeEnd{ends[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  output_ = readEnd.release();
}

ChildProcess::~ChildProcess() {
  if (status_ == kNotWaited) {
    terminate();
    wait();
  }
  ::close(output_);
}

bool ChildProcess::readMore() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

bool ChildProcess::readLine(std::string& line) {
  for (;;) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    if (!readMore()) {
      if (buffered_.empty()) return false;
      line = std::exchange(buffered_, std::string());
      return true;
    }
  }
}

std::string ChildProcess::readAll() {
  while (readMore()) {
  }
  return std::exchange(buffered_, std::string());
}

void ChildProcess::terminate() {
  if (status_ == kNotWaited) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (status_ == kNotWaited) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  if (status_ != kNotWaited) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::string output = child.readAll();
  return Result{child.wait(), std::move(output)};
}

}  // namespace ControlSoftware

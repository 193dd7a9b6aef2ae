/*
 * Starts a program with posix_spawn, reads its output through pipes and collects its exit status.
 * Standard output goes through readMore() into buffered_, from which the line readers cut lines
 * and readAll() takes the rest; piped error output gathers in errorsSeen_ and stays there. status_
 * is kNotWaited until the child has been reaped, and signalling, waiting and the destructor test
 * it first. Callers that expect much output must read before wait(), as run() does, because a
 * child blocked on a full pipe does not end.
 */
#include <controlsoftware/childprocess.hxx>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace ControlSoftware {

namespace {

// No settled status can be -1: exit codes are 0 to 255 and signals give 128 and more.
constexpr int kNotWaited = -1;
constexpr int kNoTimeout = -1;
constexpr int kTerminatePatienceMs = 5000;

using Clock = std::chrono::steady_clock;

// Owns a file descriptor until it is handed on.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Descriptor readEnd;
  Descriptor writeEnd;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps both ends out of spawned programs; the copies made by dup2 lack the flag
    // and survive. A stray write end in another child would hold back the end of the output.
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    readEnd.fd = ends[0];
    writeEnd.fd = ends[1];
  }
};

// What is left of `timeoutMs` after `start`, never below zero.
int remainingMs(Clock::time_point start, int timeoutMs) {
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Errors errors)
    : pid_(-1), output_(-1), errors_(-1), status_(kNotWaited), exitedNormally_(false) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  Pipe output;
  Pipe errorPipe;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.writeEnd.fd, STDOUT_FILENO);
  if (errors == Errors::Piped)
    posix_spawn_file_actions_adddup2(&actions, errorPipe.writeEnd.fd, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno. The destructor does not run
  // after this throw, but the Pipe locals close their descriptors.
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  // Only the read end is kept. The parent's write end closes when the constructor returns, without
  // which reading would never reach the end of the output.
  output_ = output.readEnd.release();
  if (errors == Errors::Piped) errors_ = errorPipe.readEnd.release();
}

ChildProcess::~ChildProcess() {
  if (status_ == kNotWaited) {
    terminate();
    if (!waitFor(kTerminatePatienceMs)) {
      kill();
      wait();
    }
  }
  ::close(output_);
  if (errors_ >= 0) ::close(errors_);
}

// Appends what one read brings; false at the end of the stream, on an error
// or when nothing came within `timeoutMs` (kNoTimeout waits as long as it takes).
bool ChildProcess::readMore(int fd, std::string& into, int timeoutMs) {
  if (fd < 0) return false;
  if (timeoutMs != kNoTimeout) {
    pollfd waiting{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&waiting, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

bool ChildProcess::takeLine(std::string& line) {
  const auto newline = buffered_.find('\n');
  if (newline == std::string::npos) return false;
  line = buffered_.substr(0, newline);
  buffered_.erase(0, newline + 1);
  return true;
}

bool ChildProcess::readLine(std::string& line) {
  for (;;) {
    if (takeLine(line)) return true;
    if (!readMore(output_, buffered_, kNoTimeout)) {
      // A last line without a newline is still delivered; the call after it answers false.
      if (buffered_.empty()) return false;
      line = std::exchange(buffered_, std::string());
      return true;
    }
  }
}

bool ChildProcess::readLine(std::string& line, int timeoutMs) {
  const auto start = Clock::now();
  for (;;) {
    if (takeLine(line)) return true;
    const int left = remainingMs(start, timeoutMs);
    // Each read gets only what is left of the total time. On false, a partial line stays in
    // buffered_ for a later call.
    if (left == 0 || !readMore(output_, buffered_, left)) return false;
  }
}

std::string ChildProcess::readAll() {
  while (readMore(output_, buffered_, kNoTimeout)) {
  }
  return std::exchange(buffered_, std::string());
}

bool ChildProcess::waitForError(const std::string& text, int timeoutMs) {
  const auto start = Clock::now();
  // The search covers everything gathered so far, so a text split between two reads is found.
  while (errorsSeen_.find(text) == std::string::npos) {
    const int left = remainingMs(start, timeoutMs);
    if (left == 0 || !readMore(errors_, errorsSeen_, left)) return false;
  }
  return true;
}

std::string ChildProcess::errorOutput() {
  // A timeout of 0 takes what is there without blocking, so the text is complete only once the
  // child has ended.
  while (readMore(errors_, errorsSeen_, 0)) {
  }
  return errorsSeen_;
}

void ChildProcess::terminate() { signal(SIGTERM); }

void ChildProcess::kill() { signal(SIGKILL); }

void ChildProcess::signal(int signal) {
  // The system may give the pid of a reaped child to another process, which must not receive the
  // signal.
  if (status_ == kNotWaited) ::kill(pid_, signal);
}

void ChildProcess::settle(int raw) {
  exitedNormally_ = WIFEXITED(raw);
  // Exit code 3 gives 3, and SIGKILL gives 128 + 9 = 137. A program may also exit with 137 itself;
  // exitedNormally_ tells the two apart.
  status_ = exitedNormally_ ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int ChildProcess::wait() {
  if (status_ != kNotWaited) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  settle(raw);
  return status_;
}

bool ChildProcess::waitFor(int timeoutMs) {
  const auto start = Clock::now();
  while (status_ == kNotWaited) {
    int raw = 0;
    // WNOHANG returns at once while the child runs, so this polls every 10 ms. The child is
    // checked before the time, so even a timeout of 0 notices one that has ended.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      settle(raw);
      break;
    }
    if (remainingMs(start, timeoutMs) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::string output = child.readAll();
  return Result{child.wait(), std::move(output)};
}

}  // namespace ControlSoftware

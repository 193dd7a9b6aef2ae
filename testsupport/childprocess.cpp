/*
 * Starts a program with its output on a pipe, reads that output by line or whole, sends it signals
 * and collects its exit status. Output read beyond the current line stays in `buffered`, which the
 * output readers share, while error text gathers in `errorsSeen`. `status` holds kNotWaited until
 * waitpid has collected the child; from then on no signal is sent, because the system may give the
 * pid to another process. The destructor ends a child that has not been collected.
 */
#include "childprocess.hxx"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

extern char** environ;

namespace VQ {
namespace test {

namespace {

// Lies outside the statuses settle() stores, which are not negative.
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
  // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to someone
  // else.
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Descriptor readEnd;
  Descriptor writeEnd;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps these ends out of started programs; the child gets just the copies dup2
    // makes. A stray write end in another child would keep readers from seeing the end of the
    // stream.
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
  // With a timeout of 100 ms, 30 ms spent leave 70 and 130 ms spent leave 0.
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Errors errors, Group group)
    : pid(-1), childOutput(-1), childErrors(-1), status(kNotWaited), childExitedNormally(false) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  Pipe output;
  Pipe errorPipe;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.writeEnd.fd, STDOUT_FILENO);
  if (errors == Errors::Piped)
    posix_spawn_file_actions_adddup2(&actions, errorPipe.writeEnd.fd, STDERR_FILENO);
  // The pointers borrow the strings in argv, which outlive the spawn call; the list must end with
  // a null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (group == Group::Own) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  // posix_spawn returns the error number instead of setting errno, and takes the path as given,
  // without searching PATH.
  const int error = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  // Just the read ends are kept. The write ends close when the constructor returns, so a read
  // reports the end once the last writer on the child's side is gone.
  childOutput = output.readEnd.release();
  if (errors == Errors::Piped) childErrors = errorPipe.readEnd.release();
}

// Asks with SIGTERM, waits up to 5 seconds, then uses SIGKILL. A child stopped by hold() does not
// act on SIGTERM until it is continued, so it is ended by the second step.
ChildProcess::~ChildProcess() {
  if (status == kNotWaited) {
    terminate();
    if (!waitFor(kTerminatePatienceMs)) {
      kill();
      wait();
    }
  }
  ::close(childOutput);
  if (childErrors >= 0) ::close(childErrors);
}

// Appends what one read brings; false at the end of the stream, on an error
// or when nothing came within `timeoutMs` (kNoTimeout waits as long as it takes).
bool ChildProcess::readMore(int fd, std::string& into, int timeoutMs) {
  // The error descriptor stays -1 when errors are not piped, and the error readers then find
  // nothing.
  if (fd < 0) return false;
  if (timeoutMs != kNoTimeout) {
    pollfd waiting{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&waiting, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // A closed pipe also makes poll report ready; the read below then finds the end of the stream.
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
  const auto newline = buffered.find('\n');
  if (newline == std::string::npos) return false;
  line = buffered.substr(0, newline);
  // From "ab\ncd" the line is "ab" and "cd" stays for the next call; the newline itself is
  // dropped.
  buffered.erase(0, newline + 1);
  return true;
}

bool ChildProcess::readLine(std::string& line) {
  for (;;) {
    if (takeLine(line)) return true;
    if (!readMore(childOutput, buffered, kNoTimeout)) {
      if (buffered.empty()) return false;
      // At the end of the stream, text without a closing newline is still given out as a last
      // line.
      line = std::exchange(buffered, std::string());
      return true;
    }
  }
}

bool ChildProcess::readLine(std::string& line, int timeoutMs) {
  const auto start = Clock::now();
  for (;;) {
    if (takeLine(line)) return true;
    const int left = remainingMs(start, timeoutMs);
    // False can mean a timeout or the end of the stream. An unfinished line stays in `buffered`
    // for a later call.
    if (left == 0 || !readMore(childOutput, buffered, left)) return false;
  }
}

// Blocks until the stream ends, and includes whatever earlier line reads left over.
std::string ChildProcess::readAll() {
  while (readMore(childOutput, buffered, kNoTimeout)) {
  }
  return std::exchange(buffered, std::string());
}

bool ChildProcess::waitForError(const std::string& text, int timeoutMs) {
  const auto start = Clock::now();
  // Searches the whole text gathered so far, so a match split over two reads is found. Nothing is
  // removed, so the same text matches again at once in a later call.
  while (errorsSeen.find(text) == std::string::npos) {
    const int left = remainingMs(start, timeoutMs);
    if (left == 0 || !readMore(childErrors, errorsSeen, left)) return false;
  }
  return true;
}

std::string ChildProcess::errorOutput() {
  // A timeout of 0 takes what is there now without waiting for more.
  while (readMore(childErrors, errorsSeen, 0)) {
  }
  return errorsSeen;
}

void ChildProcess::terminate() { signal(SIGTERM); }

void ChildProcess::kill() { signal(SIGKILL); }

void ChildProcess::signal(int signal) {
  if (status == kNotWaited) ::kill(pid, signal);
}

namespace {

// Every thread of `pid` stopped, as its /proc entries say.
bool allStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (!folder) return false;
  bool stopped = true;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself contain ')', so the last one counts. In "12 (a) b) T 1"
    // the state letter stands two places after it. A thread that ended meanwhile gives an empty
    // line, which counts as not stopped.
    const auto end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') stopped = false;
  }
  ::closedir(folder);
  return stopped;
}

}  // namespace

// The stop takes effect some time after the signal is sent, so this returns once each listed
// thread shows it, and throws after 5 seconds.
void ChildProcess::hold() {
  signal(SIGSTOP);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!allStopped(pid)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the child process did not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::settle(int raw) {
  childExitedNormally = WIFEXITED(raw);
  // An exit with 3 gives 3 and a death by SIGKILL gives 128 + 9 = 137. An exit with 137 gives the
  // same number; childExitedNormally tells them apart.
  status = childExitedNormally ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int ChildProcess::wait() {
  // A child can be collected just once, so later calls answer from the stored status.
  if (status != kNotWaited) return status;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  settle(raw);
  return status;
}

bool ChildProcess::waitFor(int timeoutMs) {
  const auto start = Clock::now();
  while (status == kNotWaited) {
    int raw = 0;
    // Tried before the time is checked, so a timeout of 0 still collects a child that has already
    // ended.
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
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
  // Read before waiting: a child that fills the pipe blocks until someone reads, and waiting first
  // would then never end.
  std::string output = child.readAll();
  return Result{child.wait(), std::move(output)};
}

}  // namespace test
}  // namespace VQ

#pragma once
// A program run as a child process, its standard output (and, when asked, its
// standard error) read through pipes. Tests, benchmarks and the example host
// run the stand-in control software and the test broker with it; the
// destructor stops a child that is still running, by SIGKILL when SIGTERM
// has not ended it within five seconds.

#include <sys/types.h>

#include <string>
#include <vector>

namespace VQ {
namespace test {

class ChildProcess {
 public:
  // Where the child's standard error goes: where the caller's goes, or into
  // a pipe that waitForError and errorOutput read.
  enum class Errors { Inherited, Piped };

  // Whether it joins the caller's process group or leads one of its own. In
  // its own group a child that is held (SIGSTOP) stays held: in a group
  // without a parent in the session outside it (a test run's), the kernel
  // wakes held members with SIGHUP and SIGCONT whenever a member ends.
  enum class Group { Callers, Own };

  // argv[0] is the program's path. Throws std::runtime_error when it cannot start.
  explicit ChildProcess(const std::vector<std::string>& argv, Errors errors = Errors::Inherited,
                        Group group = Group::Callers);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of output without its newline; false at the end of the output.
  bool readLine(std::string& line);
  // The same for at most `timeoutMs`; false also when no whole line came in
  // time (what did come stays for the next read).
  bool readLine(std::string& line, int timeoutMs);
  // Whatever output is left, up to the child's end of output.
  std::string readAll();

  // With piped errors: reads standard error until `text` has appeared in it
  // (counting what earlier calls read), for at most `timeoutMs`.
  bool waitForError(const std::string& text, int timeoutMs);
  // With piped errors: all it has written to standard error so far.
  std::string errorOutput();

  void terminate();
  // Ends it at once, as a crash would (SIGKILL).
  void kill();
  // Sends `signal` while it has not been waited for.
  void signal(int signal);
  // Holds it (SIGSTOP) and returns once every thread of it is held: a stop
  // takes effect thread by thread, and a thread not yet held may still
  // answer a call. Throws when it is not all held within 5 s.
  void hold();
  pid_t processId() const { return pid; }
  // The exit status, or 128 + the signal that ended it.
  int wait();
  // True when it has ended within `timeoutMs`; wait() then gives its status.
  bool waitFor(int timeoutMs);
  // True when it ended by exit rather than by a signal; only after it ended.
  bool exitedNormally() const { return childExitedNormally; }

  struct Result {
    int status;
    std::string output;
  };
  static Result run(const std::vector<std::string>& argv);

 private:
  bool readMore(int fd, std::string& into, int timeoutMs);
  // Moves the first whole line out of what was read; false while none is whole.
  bool takeLine(std::string& line);
  void settle(int raw);

  pid_t pid;
  int childOutput;
  int childErrors;
  int status;
  bool childExitedNormally;
  std::string buffered;
  std::string errorsSeen;
};

}  // namespace test
}  // namespace VQ

#pragma once
// A program run as a child process, its standard output read through a pipe.
// Tests and the example host use it to run the stand-in control software
// beside them; the destructor stops a child that is still running.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ControlSoftware {

class ChildProcess {
 public:
  // argv[0] is the program's path. Throws std::runtime_error when it cannot start.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of output without its newline; false at the end of the output.
  bool readLine(std::string& line);
  // Whatever output is left, up to the child's end of output.
  std::string readAll();
  void terminate();
  // Ends it at once, as a crash would (SIGKILL).
  void kill();
  // The exit status, or 128 + the signal that ended it.
  int wait();

  struct Result {
    int status;
    std::string output;
  };
  static Result run(const std::vector<std::string>& argv);

 private:
  bool readMore();

  pid_t pid_;
  int output_;
  int status_;
  std::string buffered_;
};

}  // namespace ControlSoftware

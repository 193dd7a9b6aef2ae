#pragma once
// Stand-in for the base library's log: one line per call on standard error,
// serialised across threads, with a hook through which tests see every call.

#include <memory>
#include <string>
#include <vector>

namespace ko {
namespace log {

// Passed as its number; the middleware uses 2 (failures) to 5 (details).
enum LogLevel { silent = 0, fatal = 1, error = 2, warning = 3, info = 4, verbose = 5, debug = 6 };

void log(LogLevel level, const char* category, const char* message, const char* file,
         const char* function, int line);

// One call of log(), as a test sees it.
struct Record {
  int level;
  std::string category;
  std::string message;
  std::string file;
  std::string function;
  int line;
};

// Calls above this level are not printed (they still reach a capture).
// By default notices, warnings and failures are printed (level 4); the
// environment variable KO_LOG_LEVEL sets another limit (6 prints every call).
void setPrintLevel(int level);
int printLevel();

// Collects every log call made while it lives, from any thread. Captures nest:
// the innermost one receives the calls.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when some record's message contains `text`.
  bool contains(const std::string& text) const;
  void clear();

 private:
  friend void log(LogLevel, const char*, const char*, const char*, const char*, int);
  void add(Record record);
  struct State;
  std::unique_ptr<State> state;
  Capture* previous;
};

}  // namespace log
}  // namespace ko

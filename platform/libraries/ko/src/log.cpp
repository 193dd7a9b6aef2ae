#include <ko/log.hxx>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ko {
namespace log {

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

Capture* currentCapture = nullptr;  // guarded by logMutex()

int initialPrintLevel() {
  const char* text = std::getenv("KO_LOG_LEVEL");
  // Notices and worse by default: details and debugging lines are asked for.
  if (text == nullptr || *text == '\0') return info;
  return std::atoi(text);
}

int& printLevelRef() {
  static int level = initialPrintLevel();
  return level;
}

const char* levelName(int level) {
  static const char* const names[] = {"silent", "fatal",   "error", "warning",
                                      "info",   "verbose", "debug"};
  return (level >= 0 && level <= debug) ? names[level] : "?";
}

}  // namespace

struct Capture::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

void setPrintLevel(int level) {
  std::lock_guard<std::mutex> lock(logMutex());
  printLevelRef() = level;
}

int printLevel() {
  std::lock_guard<std::mutex> lock(logMutex());
  return printLevelRef();
}

void log(LogLevel level, const char* category, const char* message, const char* file,
         const char* function, int line) {
  Record record{level,
                category ? category : "",
                message ? message : "",
                file ? file : "",
                function ? function : "",
                line};
  std::lock_guard<std::mutex> lock(logMutex());
  if (currentCapture != nullptr) currentCapture->add(record);
  if (static_cast<int>(level) > printLevelRef()) return;
  // One fprintf per call keeps lines whole even when other threads print.
  std::fprintf(stderr, "[%s] %s: %s\n", levelName(level), record.category.c_str(),
               record.message.c_str());
}

Capture::Capture() : state(new State) {
  std::lock_guard<std::mutex> lock(logMutex());
  previous = currentCapture;
  currentCapture = this;
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(logMutex());
  // Captures normally end in reverse order of creation; when one ends out of
  // order, unlink it from the chain so that no capture points at it.
  if (currentCapture == this) {
    currentCapture = previous;
    return;
  }
  for (Capture* c = currentCapture; c != nullptr; c = c->previous) {
    if (c->previous == this) {
      c->previous = previous;
      return;
    }
  }
}

void Capture::add(Record record) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->records.push_back(std::move(record));
}

std::vector<Record> Capture::records() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->records;
}

bool Capture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state->mutex);
  for (const Record& r : state->records)
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

void Capture::clear() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->records.clear();
}

}  // namespace log
}  // namespace ko

#include <ko/os.hxx>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ko {
namespace os {

int gettimeofday(timeval* tv) {
  ::timeval now{};
  ::gettimeofday(&now, nullptr);
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_usec;
  return 0;
}

void msleep(unsigned int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

namespace {

// The private folders made by tmpdir, removed with their contents when the
// process ends so that test runs and hosts leave nothing behind.
struct PrivateFolders {
  std::mutex mutex;
  std::map<std::string, std::string> byPrefix;  // prefix -> returned folder
  // A forked child that ends through exit() must not remove its parent's folders.
  const pid_t owner = ::getpid();
  ~PrivateFolders() {
    if (::getpid() != owner) return;
    for (const auto& entry : byPrefix) {
      const std::string& inner = entry.second;
      std::error_code ignored;
      std::filesystem::remove_all(inner.substr(0, inner.rfind('/')), ignored);
    }
  }
};

}  // namespace

std::string tmpdir(const char* prefix) {
  static PrivateFolders folders;
  std::mutex& mutex = folders.mutex;
  std::map<std::string, std::string>& made = folders.byPrefix;
  const std::string key = prefix ? prefix : "";
  std::lock_guard<std::mutex> lock(mutex);
  auto found = made.find(key);
  if (found != made.end()) return found->second;

  std::string base = getenv("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/ko-" + key + "XXXXXX";
  // mkdtemp makes the folder with mode 0700, so no other user can see into it.
  if (::mkdtemp(&pattern[0]) == nullptr)
    throw std::runtime_error("ko::os::tmpdir: cannot create a private folder under " + base);
  std::string inner = pattern + "/tmp";
  if (::mkdir(inner.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("ko::os::tmpdir: cannot create " + inner);
  made[key] = inner;
  return inner;
}

FILE* fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}

}  // namespace os
}  // namespace ko

#pragma once
// What this process holds, as the kernel reports it: for tests of this and the
// higher libraries that check what is left behind once something has stopped.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace VQ {
namespace test {

// The threads of this process.
inline int threadsOfThisProcess() {
  // Some runtimes start a helper thread of their own with the first thread a
  // process makes (ThreadSanitizer does): one made and ended here first keeps
  // it out of the difference of two counts.
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The threads of this process, given up to two seconds to drop to `expected`:
// the kernel wakes a thread that joins another before it takes the ended one
// off the list, so right after a join the list may still hold it for a
// moment, a longer one on a loaded machine. A thread that stays is counted.
inline int threadsOfThisProcessSettledTo(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int count = threadsOfThisProcess();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = threadsOfThisProcess();
  }
  return count;
}

// The memory mappings of this process. A thread that ended but was never
// joined is gone from the thread list, yet its stack stays mapped: two
// mappings, the stack and its guard page. (The size of the address space is no
// such measure: threads add malloc arenas of 64 MiB each, up to a limit.)
inline int mappingsOfThisProcess() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

}  // namespace test
}  // namespace VQ

#pragma once
// A wall-clock stopwatch with nanosecond fields.
// The interval is an unsigned 32-bit count of nanoseconds, so intervals of
// 4.29 s or more wrap around; callers only time short steps.

#include <ko/os.hxx>

#include <cstdint>

namespace VQ {

class VQStopwatch {
 public:
  VQStopwatch();

  void start();
  void stop();
  // Nanoseconds from start() to stop(), modulo 2^32.
  std::uint32_t elapsedNanoseconds() const;

  // The same arithmetic on two readings of ko::os::gettimeofday.
  static std::uint32_t elapsedNanoseconds(const ko::os::timeval& from, const ko::os::timeval& to);

 private:
  long startSeconds;
  long startNanoseconds;
  long stopSeconds;
  long stopNanoseconds;
};

}  // namespace VQ

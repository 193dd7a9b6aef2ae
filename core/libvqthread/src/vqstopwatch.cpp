/*
 * Measures the time between two clock readings and returns it in nanoseconds. The readings come
 * from start and stop, or from two given timevals that pass through a temporary watch, so both
 * ways share one calculation.
 */
#include <vqthread/vqstopwatch.hxx>

namespace VQ {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000u;
constexpr long kNanosecondsPerMicrosecond = 1000;

void keep(const ko::os::timeval& time, long& seconds, long& nanoseconds) {
  seconds = time.tv_sec;
  nanoseconds = time.tv_usec * kNanosecondsPerMicrosecond;
}

void keepNow(long& seconds, long& nanoseconds) {
  ko::os::timeval now{};
  ko::os::gettimeofday(&now);
  keep(now, seconds, nanoseconds);
}

}  // namespace

VQStopwatch::VQStopwatch()
    : startSeconds(0), startNanoseconds(0), stopSeconds(0), stopNanoseconds(0) {}

void VQStopwatch::start() { keepNow(startSeconds, startNanoseconds); }

void VQStopwatch::stop() { keepNow(stopSeconds, stopNanoseconds); }

// From 1 s 999999000 ns to 2 s 1000 ns this gives 1000000000 - 999999000 + 1000 = 2000.
std::uint32_t VQStopwatch::elapsedNanoseconds() const {
  // Unsigned arithmetic wraps by definition, also for a clock that went back.
  const std::uint64_t elapsed =
      (static_cast<std::uint64_t>(stopSeconds) - static_cast<std::uint64_t>(startSeconds)) *
          kNanosecondsPerSecond -
      static_cast<std::uint64_t>(startNanoseconds) + static_cast<std::uint64_t>(stopNanoseconds);
  // Only the low 32 bits are kept, so spans from 4294967296 ns wrap: 5 s comes out as 705032704.
  return static_cast<std::uint32_t>(elapsed);
}

std::uint32_t VQStopwatch::elapsedNanoseconds(const ko::os::timeval& from,
                                              const ko::os::timeval& to) {
  VQStopwatch watch;
  keep(from, watch.startSeconds, watch.startNanoseconds);
  keep(to, watch.stopSeconds, watch.stopNanoseconds);
  return watch.elapsedNanoseconds();
}

}  // namespace VQ

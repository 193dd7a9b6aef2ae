/*
 * Checks the stopwatch's interval arithmetic on fixed pairs of times, then its live use around a
 * real sleep. The result is an unsigned 32-bit count of nanoseconds, so it is exact only below
 * 2^32 ns, about 4.29 s, and wraps beyond.
 */
#include <vqthread/vqstopwatch.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

struct IntervalCase {
  long fromSeconds, fromMicroseconds, toSeconds, toMicroseconds;
  std::uint32_t expected;
};

// For example, 4 s and 294968 us are 4,294,968,000 ns, which less 4,294,967,296 leaves 704; one
// second backwards gives 2^32 - 1,000,000,000 = 3,294,967,296.
TEST(Stopwatch, ElapsedNanosecondsWrapsAt32Bits) {
  const IntervalCase cases[] = {
      {100, 0, 100, 0, 0},
      {100, 0, 101, 500000, 1500000000u},
      {100, 900000, 101, 100000, 200000000u},  // microseconds borrow
      {100, 0, 105, 0, 705032704u},            // 5 s = 5,000,000,000 - 2^32
      {1700000000, 250000, 1700000004, 250000, 4000000000u},
      {1700000000, 0, 1700000004, 294967, 4294967000u},
      {1700000000, 0, 1700000004, 294968, 704u},  // just past 2^32 ns
      {200, 0, 199, 0, 3294967296u},              // a clock that went back wraps too
  };
  for (const IntervalCase& c : cases) {
    ko::os::timeval from{c.fromSeconds, c.fromMicroseconds};
    ko::os::timeval to{c.toSeconds, c.toMicroseconds};
    EXPECT_EQ(c.expected, VQ::VQStopwatch::elapsedNanoseconds(from, to))
        << "from " << c.fromSeconds << "s " << c.fromMicroseconds << "us to " << c.toSeconds << "s "
        << c.toMicroseconds << "us";
  }
}

TEST(Stopwatch, MeasuresARealPause) {
  VQ::VQStopwatch watch;
  watch.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  watch.stop();
  EXPECT_GE(watch.elapsedNanoseconds(), 20000000u) << "a 20 ms pause measured shorter";
  // A loose upper bound leaves room for a loaded machine.
  EXPECT_LT(watch.elapsedNanoseconds(), 4000000000u) << "a 20 ms pause measured as seconds";
}

}  // namespace

// gSOAP's int form of a time-out, both ways: whole seconds stay seconds,
// anything finer becomes negative microseconds, and nothing is lost or
// turned into "no time-out" on the way.

#include <vqthread/vqdurations.hxx>

#include <gtest/gtest.h>

#include <climits>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Durations, RuntimeFormKeepsEveryLength) {
  const struct {
    microseconds duration;
    int runtime;
  } cases[] = {
      {seconds(0), 0},
      {seconds(-3), 0},
      {seconds(10), 10},
      {seconds(300), 300},
      {milliseconds(1500), -1500000},
      {microseconds(1), -1},
      // Too long for microseconds in an int: seconds, rounded up.
      {microseconds(3000000001LL), 3001},
      {seconds(72000000), 72000000},
      {seconds(5000000000LL), INT_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.runtime, VQ::runtimeTimeout(c.duration)) << c.duration.count() << " us";
  }
  for (const int runtime : {0, 1, 10, 300, -1, -5000, -INT_MAX}) {
    EXPECT_EQ(runtime, VQ::runtimeTimeout(VQ::fromRuntimeTimeout(runtime))) << runtime;
  }
}

}  // namespace

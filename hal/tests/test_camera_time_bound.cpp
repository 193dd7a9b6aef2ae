// Each camera member costs the host's thread at most ten seconds, however
// many remote calls it makes: against a stand-in that holds one method's
// answer, and against one stopped outright (SIGSTOP). After such a time-out
// the members answer at once, as while the control software is absent, until
// it answers again. The times measured here are the bound itself, with a
// little room for a loaded machine.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camerafixture.hxx"

namespace {

using VQ::test::CameraRoad;
using VQ::test::countOf;
using VQ::test::imageOf;
using VQ::test::secondsSince;

constexpr double kBound = 10.5;
// Well above the round trips of a present control software, well below a time-out.
constexpr double kAtOnce = 1.0;

enum class Member { ActiveCamera, BufferSize, Send };

const char* nameOf(Member member) {
  switch (member) {
    case Member::ActiveCamera:
      return "activeCamera";
    case Member::BufferSize:
      return "cameraBufferSize";
    default:
      return "sendCameraSensorValue";
  }
}

class TimeBound : public CameraRoad {
 protected:
  // Calls `member` and tells whether its answer is the empty one.
  bool callGivesNothing(Member member) {
    switch (member) {
      case Member::ActiveCamera:
        return hal->activeCamera().empty();
      case Member::BufferSize:
        return hal->cameraBufferSize() == 0;
      default:
        return !hal->sendCameraSensorValue(&camera, image.data());
    }
  }

  // `member` runs out of time within the bound with the empty answer and one
  // line, and every member then answers at once, silently.
  void expectBoundedThenAtOnce(Member member) {
    // Checked once the output is back: a failure written meanwhile would be taken too.
    testing::internal::CaptureStdout();
    const auto start = VQ::test::Clock::now();
    const bool nothing = callGivesNothing(member);
    const double took = secondsSince(start);
    std::vector<std::pair<bool, double>> next;
    for (Member then : {Member::ActiveCamera, Member::BufferSize, Member::Send}) {
      const auto asked = VQ::test::Clock::now();
      const bool nothingThen = callGivesNothing(then);
      next.emplace_back(nothingThen, secondsSince(asked));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(nothing) << nameOf(member);
    EXPECT_LT(took, kBound) << nameOf(member);
    EXPECT_GT(took, 9.0) << nameOf(member) << " did not wait for its answer";
    for (const auto& answer : next) {
      EXPECT_TRUE(answer.first) << printed;
      EXPECT_LT(answer.second, kAtOnce) << printed;
    }
    EXPECT_EQ(countOf(printed, VQ::test::kLostLine), 1u) << printed;
    EXPECT_EQ(countOf(printed, "within 10 seconds"), 1u) << printed;
    EXPECT_EQ(printed.find("The error message was"), std::string::npos) << printed;
  }

  const std::vector<unsigned char> image = imageOf(57600, 9);
};

struct HeldCase {
  Member member;
  const char* held;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << nameOf(c.member) << "/" << c.held; }

class HeldAnswer : public TimeBound, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldAnswer, MemberEndsWithinTheBound) {
  const HeldCase c = GetParam();
  start({"--hang", c.held});
  const std::string held = c.held;
  if (held == "getActiveCamera") {
    connectByResolution();
  } else if (held == "getParam") {
    connectByCamera();
  } else {
    connectByCamera();
    ASSERT_EQ(hal->cameraBufferSize(), 57600);
  }
  expectBoundedThenAtOnce(c.member);
  // Let the held answers go, so that the probe and the stand-in end.
  video->stop();
}

INSTANTIATE_TEST_SUITE_P(Table, HeldAnswer,
                         testing::Values(HeldCase{Member::ActiveCamera, "getActiveCamera"},
                                         HeldCase{Member::BufferSize, "getParam"},
                                         HeldCase{Member::Send, "getParam"},
                                         HeldCase{Member::Send, "setSimCamInputSize"},
                                         HeldCase{Member::Send, "putImage"}));

// A method that answers again after it was held: the road comes back by
// itself, with one line, and sends again.
TEST_F(TimeBound, HeldImageThenTheRoadComesBack) {
  start({"--hang", "putImage"});
  connectByCamera();
  ASSERT_EQ(hal->cameraBufferSize(), 57600);
  expectBoundedThenAtOnce(Member::Send);
  testing::internal::CaptureStdout();
  // Only putImage is held: the probe's question is answered.
  const bool back = within(15, [this] { return hal->activeCamera() == "CameraTop"; });
  const int size = hal->cameraBufferSize();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(back) << printed;
  EXPECT_EQ(size, 57600) << printed;
  EXPECT_EQ(countOf(printed, VQ::test::kBackLine), 1u) << printed;
  video->stop();
}

struct StoppedCase {
  Member member;
  bool reachedBefore;
};

void PrintTo(const StoppedCase& c, std::ostream* out) {
  *out << nameOf(c.member) << (c.reachedBefore ? "" : "/never reached");
}

class StoppedControlSoftware : public TimeBound, public testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedControlSoftware, MemberEndsWithinTheBoundAndTheRoadComesBack) {
  const StoppedCase c = GetParam();
  start({});
  if (c.reachedBefore) {
    connectByCamera();
    ASSERT_EQ(hal->cameraBufferSize(), 57600);
  } else {
    // The library's own broker first, so that the bound meets only the
    // stopped control software.
    Sim::HALInterface other(&model, VQ::test::VideoStandIn::freePort());
    other.activeCamera();
  }
  video->hold();
  expectBoundedThenAtOnce(c.member);
  video->signal(SIGCONT);

  testing::internal::CaptureStdout();
  const bool back = within(15, [this] { return hal->activeCamera() == "CameraTop"; });
  const int size = hal->cameraBufferSize();
  const bool sent = hal->sendCameraSensorValue(&camera, image.data());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(back) << printed;
  EXPECT_EQ(size, 57600) << printed;
  EXPECT_TRUE(sent) << printed;
  EXPECT_EQ(countOf(printed, VQ::test::kBackLine), 1u) << printed;
  std::vector<std::string> trace;
  const VQ::test::VideoSummary summary = video->stop(&trace);
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.checksum, VQ::test::checksumOf(image)) << testing::PrintToString(trace);
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedControlSoftware,
                         testing::Values(StoppedCase{Member::ActiveCamera, true},
                                         StoppedCase{Member::BufferSize, true},
                                         StoppedCase{Member::Send, true},
                                         StoppedCase{Member::ActiveCamera, false}));

}  // namespace

// The camera road against the stand-in's video device in a second process:
// the library's own broker, the stand-in's broker, real sockets on 127.0.0.1
// and real HTTP between them. The stand-in writes one line per call it
// answers (--trace) and, when stopped, what it took.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camerafixture.hxx"

namespace {

using VQ::test::CameraRoad;
using VQ::test::checksumOf;
using VQ::test::countOf;
using VQ::test::imageOf;
using VQ::test::kSendFailed;
using VQ::test::standInOptions;
using VQ::test::tail;
using VQ::test::VideoStandIn;
using VQ::test::VideoSummary;

struct ResolutionCase {
  int answer;
  int bytes;
  int width;
  int height;
};

// googletest finds this by argument-dependent lookup, so a failing row is named by its size, such
// as 320x240, and not by a dump of its bytes.
void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class CameraResolution : public CameraRoad, public testing::WithParamInterface<ResolutionCase> {};

TEST_P(CameraResolution, OneFrameTakesFourRoundTripsAndArrivesWhole) {
  const ResolutionCase c = GetParam();
  start({"--resolution", std::to_string(c.answer)});
  connectByCamera();
  ASSERT_EQ(hal->cameraBufferSize(), c.bytes);

  const std::vector<unsigned char> image = imageOf(c.bytes, c.answer);
  // The library prints its failures on standard output, so an empty capture shows that the send
  // raised no message besides answering true.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  const std::string r = std::to_string(c.answer);
  // The first question comes from cameraBufferSize(); the send asks again before it announces the
  // size and puts the image. With answer 1 the lines are "getParam 14 -> 1" twice,
  // "setSimCamInputSize 320 240 -> true" and "putImage 230400 -> true". Only the last four lines
  // are compared, because connecting leaves lines of its own before them.
  const std::vector<std::string> expected = {
      "getParam 14 -> " + r, "getParam 14 -> " + r,
      "setSimCamInputSize " + std::to_string(c.width) + " " + std::to_string(c.height) + " -> true",
      "putImage " + std::to_string(c.bytes) + " -> true"};
  EXPECT_EQ(tail(trace, 4), expected);
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.bytes, c.bytes);
  EXPECT_EQ(summary.refused, 0);
  // The byte count alone would also match an image with altered or swapped bytes; the checksum
  // covers the content.
  EXPECT_EQ(summary.checksum, checksumOf(image));
}

INSTANTIATE_TEST_SUITE_P(Table, CameraResolution,
                         testing::Values(ResolutionCase{0, 57600, 160, 120},
                                         ResolutionCase{1, 230400, 320, 240},
                                         ResolutionCase{2, 921600, 640, 480}));

struct CameraCase {
  int answer;
  const char* name;
};

void PrintTo(const CameraCase& c, std::ostream* out) { *out << "answer " << c.answer; }

class ActiveCamera : public CameraRoad, public testing::WithParamInterface<CameraCase> {};

TEST_P(ActiveCamera, AnswerNamesTheCamera) {
  const CameraCase c = GetParam();
  start({"--camera", std::to_string(c.answer)});
  // Answers 2 and -1 give the same "" as an absent control software, so the camera's name cannot
  // show that the connection stands. The resolution can.
  connectByResolution();
  testing::internal::CaptureStdout();
  EXPECT_EQ(hal->activeCamera(), c.name);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Rows 2 and -1 lie just outside the two known answers on either side; both have to give the empty
// name without a message.
INSTANTIATE_TEST_SUITE_P(Table, ActiveCamera,
                         testing::Values(CameraCase{0, "CameraTop"}, CameraCase{1, "CameraBottom"},
                                         CameraCase{2, ""}, CameraCase{-1, ""}));

TEST_F(CameraRoad, RefusedSizeSendsNoImage) {
  start({"--resolution", "1", "--refuse-sizes"});
  connectByCamera();
  ASSERT_EQ(hal->cameraBufferSize(), 230400);
  const std::vector<unsigned char> image = imageOf(230400, 1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  // The refused size must be the last call of the trace. A refusal is told by the false result
  // alone, which is why the capture above has to be empty.
  EXPECT_EQ(tail(trace, 1), std::vector<std::string>{"setSimCamInputSize 320 240 -> false"});
  for (const std::string& line : trace)
    EXPECT_EQ(line.rfind("putImage", 0), std::string::npos) << line;
  // Neither count can be negative, so a sum of zero means that no image was taken and none was
  // turned away.
  EXPECT_EQ(summary.frames + summary.refused, 0);
}

TEST_F(CameraRoad, UnknownResolutionSendsAnEmptyImageWithAZeroSize) {
  start({"--resolution", "7"});
  // A size of 0 is also what an absent control software gives, so here the camera's name has to
  // prove the connection.
  connectByCamera();
  EXPECT_EQ(hal->cameraBufferSize(), 0);
  // One byte is buffer enough: the size is 0, so nothing of it is read, yet the pointer is not
  // null and passes the null check.
  const unsigned char byte = 0;
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, &byte));

  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  const std::vector<std::string> expected = {"setSimCamInputSize 0 0 -> true",
                                             "putImage 0 -> true"};
  EXPECT_EQ(tail(trace, 2), expected);
  // The empty image still counts as a frame, with 0 bytes.
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.bytes, 0);
}

// The host's buffer has no length; a null one at least is caught.
TEST_F(CameraRoad, NullImageIsRefusedWithTheMessage) {
  start({});
  connectByCamera();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hal->sendCameraSensorValue(nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kSendFailed + "the image is a null pointer\n");

  std::vector<std::string> trace;
  video->stop(&trace);
  // The null pointer must be caught before a size is announced; otherwise the control software
  // would be left expecting an image that never comes.
  for (const std::string& line : trace)
    EXPECT_EQ(line.rfind("setSimCamInputSize", 0), std::string::npos) << line;
}

TEST_F(CameraRoad, AbsentControlSoftwareIsSilentUntilItStarts) {
  const int port = VideoStandIn::freePort();
  // The interface is built while nothing serves the port, so construction itself must not need the
  // control software.
  hal = std::make_unique<Sim::HALInterface>(&model, port);
  const std::vector<unsigned char> image = imageOf(57600, 0);

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(hal->activeCamera(), "");
    EXPECT_EQ(hal->cameraBufferSize(), 0);
    EXPECT_FALSE(hal->sendCameraSensorValue(&camera, image.data()));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Nine tries, at most one broker (none when an earlier test of this
  // process made it): a retry costs a failed connect, not a broker.
  EXPECT_LE(countOf(testing::internal::GetCapturedStderr(), "is listening on"), 1u);

  video = std::make_unique<VideoStandIn>(VQ_CONTROL_SOFTWARE, port, standInOptions({}));
  connectByCamera();
  EXPECT_EQ(hal->cameraBufferSize(), 57600);
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(video->stop().checksum, checksumOf(image));
}

// Starts the stand-in again on `port`; a connection of the one before may
// hold the port for a while after it ended.
std::unique_ptr<VideoStandIn> restartOn(int port) {
  // The constructor throws std::runtime_error while it cannot start on the port. Each failure is
  // followed by a pause of two seconds and another try; the first failure after the 75 seconds is
  // passed on to the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  for (;;) {
    try {
      return std::make_unique<VideoStandIn>(VQ_CONTROL_SOFTWARE, port, standInOptions({}));
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
}

// Once lost, the control software is as absent: empty answers at once, one
// line when it goes and one when it is back, nothing on the frames between.
TEST_F(CameraRoad, LostControlSoftwareIsNamedOnceAndAgainWhenBack) {
  start({});
  connectByCamera();
  ASSERT_EQ(hal->cameraBufferSize(), 57600);
  const std::vector<unsigned char> image = imageOf(57600, 3);
  ASSERT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  const int port = video->port();
  video->kill();

  testing::internal::CaptureStdout();
  const auto start = VQ::test::Clock::now();
  for (int frame = 0; frame < 20; ++frame) {
    EXPECT_EQ(hal->activeCamera(), "") << "frame " << frame;
    EXPECT_EQ(hal->cameraBufferSize(), 0) << "frame " << frame;
    EXPECT_FALSE(hal->sendCameraSensorValue(&camera, image.data())) << "frame " << frame;
  }
  // A hang guard: a refused connect costs next to nothing.
  EXPECT_LT(VQ::test::secondsSince(start), 5.0);
  const std::string lost = testing::internal::GetCapturedStdout();
  // The whole text is compared, so a second line from any of the 60 calls in the loop would fail
  // the test.
  EXPECT_EQ(lost, "Lost VQVideoDevice at port " + std::to_string(port) +
                      ": the connection failed. The camera calls answer \"\", 0 and false until it "
                      "is reached again.\n");

  video = restartOn(port);
  // The capture starts before connecting, since the line about the return may be printed by the
  // first call that gets through.
  testing::internal::CaptureStdout();
  connectByCamera();
  EXPECT_EQ(hal->activeCamera(), "CameraTop");
  EXPECT_EQ(hal->cameraBufferSize(), 57600);
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "VQVideoDevice at port " + std::to_string(port) + " answers again.\n");
  const VideoSummary summary = video->stop();
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.checksum, checksumOf(image));
}

}  // namespace

// A host allocates what cameraBufferSize() answered and sends from it: the
// send must never read past that, whatever the control software's size has
// become meanwhile. The buffers end at an inaccessible page, so an over-read
// ends the test with a fault, sanitizer or not.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camerafixture.hxx"

namespace {

using VQ::test::CameraRoad;
using VQ::test::countOf;
using VQ::test::FrameChecksum;
using VQ::test::GuardedBuffer;
using VQ::test::imageOf;
using VQ::test::standInOptions;
using VQ::test::VideoStandIn;
using VQ::test::VideoSummary;

// What a host loop sent and the stand-in was to take.
struct HostLoop {
  int accepted = 0;
  long long bytes = 0;
  FrameChecksum checksum;
  std::vector<int> acceptedSizes;
};

// One frame as a host makes it: ask, allocate that, send.
bool hostFrame(Sim::HALInterface& hal, const Sim::CameraSensor& camera, HostLoop& loop, int seed) {
  const int size = hal.cameraBufferSize();
  GuardedBuffer buffer(static_cast<std::size_t>(size));
  const std::vector<unsigned char> image = imageOf(size, seed);
  buffer.fill(image);
  if (!hal.sendCameraSensorValue(&camera, buffer.data())) return false;
  ++loop.accepted;
  loop.bytes += size;
  loop.checksum.add(image.data(), image.size());
  loop.acceptedSizes.push_back(size);
  return true;
}

// The host was told 0 while nothing listened; the control software then
// starts at 640x480 before the host's next send.
TEST_F(CameraRoad, SendAfterTheControlSoftwareStartedReadsOnlyWhatTheHostWasTold) {
  const int port = VideoStandIn::freePort();
  hal = std::make_unique<Sim::HALInterface>(&model, port);
  ASSERT_EQ(hal->cameraBufferSize(), 0);
  const GuardedBuffer empty(0);
  video = std::make_unique<VideoStandIn>(VQ_CONTROL_SOFTWARE, port,
                                         standInOptions({"--resolution", "2"}));

  testing::internal::CaptureStdout();
  // The first send may still race the library's own broker start: a few tries.
  bool refusedBySize = false;
  for (int attempt = 0; attempt < VQ::test::kConnectAttempts && !refusedBySize; ++attempt) {
    EXPECT_FALSE(hal->sendCameraSensorValue(&camera, empty.data()));
    refusedBySize = hal->activeCamera() == "CameraTop";
  }
  EXPECT_FALSE(hal->sendCameraSensorValue(&camera, empty.data()));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            std::string(VQ::test::kSizeChangeLine) +
                "921600 bytes and cameraBufferSize() answered 0. Ask cameraBufferSize() again.\n");

  HostLoop loop;
  ASSERT_TRUE(hostFrame(*hal, camera, loop, 1));
  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  for (const std::string& line : trace)
    EXPECT_NE(line.rfind("setSimCamInputSize 0 0", 0), 0u) << line;
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.bytes, 921600);
  EXPECT_EQ(summary.checksum, loop.checksum.text());
}

// The host loops from before the control software starts, 1.5 s later.
TEST_F(CameraRoad, HostLoopThroughTheControlSoftwaresStartUp) {
  const int port = VideoStandIn::freePort();
  hal = std::make_unique<Sim::HALInterface>(&model, port);
  std::thread starter([this, port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    video = std::make_unique<VideoStandIn>(VQ_CONTROL_SOFTWARE, port,
                                           standInOptions({"--resolution", "2"}));
  });
  HostLoop loop;
  testing::internal::CaptureStdout();
  const auto start = VQ::test::Clock::now();
  for (int frame = 0; loop.accepted < 3 && VQ::test::secondsSince(start) < 20; ++frame)
    hostFrame(*hal, camera, loop, frame);
  const std::string printed = testing::internal::GetCapturedStdout();
  starter.join();
  ASSERT_TRUE(video);
  EXPECT_EQ(loop.accepted, 3);
  EXPECT_LE(countOf(printed, VQ::test::kSizeChangeLine), 1u) << printed;
  EXPECT_EQ(countOf(printed, VQ::test::kLostLine), 0u) << printed;
  const VideoSummary summary = video->stop();
  EXPECT_EQ(summary.frames, loop.accepted);
  EXPECT_EQ(summary.bytes, loop.bytes);
  EXPECT_EQ(summary.checksum, loop.checksum.text());
}

// Stopped at 160x120, the control software moves to 320x240 as it goes on.
TEST_F(CameraRoad, SizeChangeDuringAStopIsNeverReadPastTheHostsBuffer) {
  start({"--resolution", "0"});
  connectByCamera();
  HostLoop loop;
  ASSERT_TRUE(hostFrame(*hal, camera, loop, 0));

  testing::internal::CaptureStdout();
  video->hold();
  const auto asked = VQ::test::Clock::now();
  EXPECT_EQ(hal->cameraBufferSize(), 0);
  EXPECT_LT(VQ::test::secondsSince(asked), 10.5);
  const GuardedBuffer told(0);
  EXPECT_FALSE(hal->sendCameraSensorValue(&camera, told.data()));
  video->signal(SIGUSR1);  // taken when it goes on
  video->signal(SIGCONT);

  const auto start = VQ::test::Clock::now();
  for (int frame = 1; loop.accepted < 3 && VQ::test::secondsSince(start) < 30; ++frame)
    if (!hostFrame(*hal, camera, loop, frame))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(loop.accepted, 3);
  EXPECT_EQ(loop.acceptedSizes.back(), 230400);
  EXPECT_EQ(countOf(printed, VQ::test::kLostLine), 1u) << printed;
  EXPECT_EQ(countOf(printed, VQ::test::kBackLine), 1u) << printed;
  EXPECT_LE(countOf(printed, VQ::test::kSizeChangeLine), 1u) << printed;
  const VideoSummary summary = video->stop();
  EXPECT_EQ(summary.frames, loop.accepted);
  EXPECT_EQ(summary.bytes, loop.bytes);
  EXPECT_EQ(summary.checksum, loop.checksum.text());
}

}  // namespace

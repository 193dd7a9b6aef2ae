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

#include "framechecksum.hxx"
#include "videostandin.hxx"
#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

namespace {

using VQ::test::VideoStandIn;
using VQ::test::VideoSummary;

const std::string kSendFailed =
    "Could not reach VQVideoDevice. Are you sur you have selected the SimulatorCam in "
    "VideoInput.xml? \n"
    "The error message was ";
const std::string kActiveCameraFailed = "Could not get active camera.\nThe error message was ";
const std::string kResolutionFailed = "Could not get camera resolution.\nThe error message was ";
// Bounds the stand-in's life should a test lose it.
const std::vector<std::string> kStandInBase = {"--trace", "--seconds", "100"};
constexpr int kConnectAttempts = 5;

std::vector<unsigned char> imageOf(int bytes, int seed) {
  std::vector<unsigned char> image(static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<unsigned char>(i * 7 + seed);
  return image;
}

std::string checksumOf(const std::vector<unsigned char>& image) {
  VQ::test::FrameChecksum checksum;
  checksum.add(image.data(), image.size());
  return checksum.text();
}

std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t count) {
  if (lines.size() < count) return lines;
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(count), lines.end());
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

std::vector<std::string> standInOptions(std::vector<std::string> options) {
  options.insert(options.end(), kStandInBase.begin(), kStandInBase.end());
  return options;
}

class CameraRoad : public testing::Test {
 protected:
  CameraRoad() : model(VQ::test::kValidConfig), camera(model.add<Sim::CameraSensor>("CameraTop")) {}

  // The stand-in on a free port with `options`, then the interface on it.
  void start(const std::vector<std::string>& options) {
    video = VideoStandIn::onFreePort(VQ_CONTROL_SOFTWARE, standInOptions(options));
    hal = std::make_unique<Sim::HALInterface>(&model, video->port());
  }

  // Other processes search their brokers' ports from 54010 too: the first
  // camera call of this one may lose that race and fail silently, as the
  // library allows, and the next one tries again. `reached` tells whether a
  // call got through.
  template <class Call>
  void connect(Call reached) {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt)
      if (reached()) return;
    FAIL() << "the camera road never reached the stand-in";
  }
  void connectByCamera() {
    connect([this] { return !hal->activeCamera().empty(); });
  }
  void connectByResolution() {
    connect([this] { return hal->cameraBufferSize() != 0; });
  }

  Sim::Model model;
  const Sim::CameraSensor& camera;
  std::unique_ptr<VideoStandIn> video;
  std::unique_ptr<Sim::HALInterface> hal;
};

struct ResolutionCase {
  int answer;
  int bytes;
  int width;
  int height;
};

void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class CameraResolution : public CameraRoad, public testing::WithParamInterface<ResolutionCase> {};

TEST_P(CameraResolution, OneFrameTakesFourRoundTripsAndArrivesWhole) {
  const ResolutionCase c = GetParam();
  start({"--resolution", std::to_string(c.answer)});
  connectByCamera();
  ASSERT_EQ(hal->cameraBufferSize(), c.bytes);

  const std::vector<unsigned char> image = imageOf(c.bytes, c.answer);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  const std::string r = std::to_string(c.answer);
  const std::vector<std::string> expected = {
      "getParam 14 -> " + r, "getParam 14 -> " + r,
      "setSimCamInputSize " + std::to_string(c.width) + " " + std::to_string(c.height) + " -> true",
      "putImage " + std::to_string(c.bytes) + " -> true"};
  EXPECT_EQ(tail(trace, 4), expected);
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.bytes, c.bytes);
  EXPECT_EQ(summary.refused, 0);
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
  connectByResolution();
  testing::internal::CaptureStdout();
  EXPECT_EQ(hal->activeCamera(), c.name);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ActiveCamera,
                         testing::Values(CameraCase{0, "CameraTop"}, CameraCase{1, "CameraBottom"},
                                         CameraCase{2, ""}, CameraCase{-1, ""}));

TEST_F(CameraRoad, RefusedSizeSendsNoImage) {
  start({"--resolution", "1", "--refuse-sizes"});
  connectByCamera();
  const std::vector<unsigned char> image = imageOf(230400, 1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  EXPECT_EQ(tail(trace, 1), std::vector<std::string>{"setSimCamInputSize 320 240 -> false"});
  for (const std::string& line : trace)
    EXPECT_EQ(line.rfind("putImage", 0), std::string::npos) << line;
  EXPECT_EQ(summary.frames + summary.refused, 0);
}

TEST_F(CameraRoad, UnknownResolutionSendsAnEmptyImageWithAZeroSize) {
  start({"--resolution", "7"});
  connectByCamera();
  EXPECT_EQ(hal->cameraBufferSize(), 0);
  const unsigned char byte = 0;
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, &byte));

  std::vector<std::string> trace;
  const VideoSummary summary = video->stop(&trace);
  const std::vector<std::string> expected = {"setSimCamInputSize 0 0 -> true",
                                             "putImage 0 -> true"};
  EXPECT_EQ(tail(trace, 2), expected);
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
  for (const std::string& line : trace)
    EXPECT_EQ(line.rfind("setSimCamInputSize", 0), std::string::npos) << line;
}

TEST_F(CameraRoad, AbsentControlSoftwareIsSilentUntilItStarts) {
  const int port = VideoStandIn::freePort();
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

TEST_F(CameraRoad, KilledControlSoftwareFailsWithMessagesThenRecovers) {
  start({});
  connectByCamera();
  const std::vector<unsigned char> image = imageOf(57600, 3);
  ASSERT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  const int port = video->port();
  video->kill();

  testing::internal::CaptureStdout();
  EXPECT_EQ(hal->activeCamera(), "CameraTop");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind(kActiveCameraFailed, 0), 0u) << printed;
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), '\n');

  testing::internal::CaptureStdout();
  EXPECT_EQ(hal->cameraBufferSize(), 57600);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind(kResolutionFailed, 0), 0u) << printed;

  testing::internal::CaptureStdout();
  EXPECT_FALSE(hal->sendCameraSensorValue(&camera, image.data()));
  printed = testing::internal::GetCapturedStdout();
  // Both size questions fail first, each with its own message.
  EXPECT_EQ(countOf(printed, kResolutionFailed), 2u) << printed;
  EXPECT_EQ(countOf(printed, kSendFailed), 1u) << printed;

  video = restartOn(port);
  testing::internal::CaptureStdout();
  EXPECT_EQ(hal->activeCamera(), "CameraTop");
  EXPECT_TRUE(hal->sendCameraSensorValue(&camera, image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const VideoSummary summary = video->stop();
  EXPECT_EQ(summary.frames, 1);
  EXPECT_EQ(summary.checksum, checksumOf(image));
}

// A control software that takes the call and never answers costs the host
// the camera road's time-out, not its thread.
TEST_F(CameraRoad, UnansweredCallTimesOutAndTheNextCallWorks) {
  start({"--hang", "putImage"});
  connectByCamera();
  const std::vector<unsigned char> image = imageOf(57600, 5);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(hal->sendCameraSensorValue(&camera, image.data()));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind(kSendFailed, 0), 0u) << printed;

  testing::internal::CaptureStdout();
  EXPECT_EQ(hal->activeCamera(), "CameraTop");
  EXPECT_EQ(hal->cameraBufferSize(), 57600);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

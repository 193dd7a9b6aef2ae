// The camera road: images do not cross the shared table but go, as remote
// method calls, to the control software's "VQVideoDevice" module, found through
// the control software's broker at the interface's port. Everything runs on
// the host's calling thread, one round trip per remote call, and every member
// returns within ten seconds of the host's call, however many calls it makes.
//
// The road is in one of three states. Absent: nothing was reached, or the
// connection to what was reached failed; each member tries again (a refused
// connect costs next to nothing) and answers "", 0 or false silently. Present:
// the calls go through. Silent: a member ran out of time; the members answer
// at once as while absent, and a probe on the library's broker asks the
// question that went unanswered again in the background until the control
// software answers it (Present again) or refuses the connection (Absent).
// A control software that was lost, or did not answer in time, is named once,
// and once again when it is back.

#include "halcommunication.hxx"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <boost/make_shared.hpp>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/writeline.hxx>
#include <vqthread/vqdurations.hxx>
#include <vqthread/vqtask.hxx>
#include <vqvalue/vqvalue.hxx>

namespace Sim {

namespace {

typedef std::chrono::steady_clock Clock;

const char kVideoDeviceModule[] = "VQVideoDevice";
// The proxy normalises the loopback's host name for the module question and
// sends its later calls to the host name as given.
const char kLocalHostName[] = "localhost";
constexpr int kResolutionParameter = 14;
const char kGetActiveCamera[] = "getActiveCamera";
const char kGetParam[] = "getParam";
const char kSetSize[] = "setSimCamInputSize";
const char kPutImage[] = "putImage";
// Failures of the connection itself, as against an answer that is an error.
const char kTransportFailure[] = "\tVQNetwork::";
// The probe's pause before its first question grows with each time-out in a
// row (one, two, four... seconds), so that a control software that answers
// the probe but not the host's next call costs the host ever less.
constexpr auto kFirstProbePause = std::chrono::seconds(1);
constexpr int kLongestProbePauseShift = 6;
constexpr auto kProbeRetryPause = std::chrono::seconds(1);
constexpr auto kProbeTick = std::chrono::milliseconds(20);

void printFailure(const char* what, const std::exception& e) {
  VQ::writeLine(std::string(what) + "The error message was " + e.what());
}

// Bytes of one image for the module's resolution answer (3 bytes a pixel).
int imageBytes(int resolution) {
  switch (resolution) {
    case 0:
      return 160 * 120 * 3;
    case 1:
      return 320 * 240 * 3;
    case 2:
      return 640 * 480 * 3;
    default:
      return 0;
  }
}

boost::shared_ptr<VQ::VQProxy> makeVideoDeviceProxy(int port) {
  return boost::make_shared<VQ::VQProxy>(kVideoDeviceModule, kLocalHostName, port, 0,
                                         VQ::runtimeTimeout(VQ::kClientTimeout));
}

// A call that the deadline ended fails at it, give or take the rounding of
// the last wait.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(100);

bool ranOutOfTime(Clock::time_point deadline) { return Clock::now() + kDeadlineSlack >= deadline; }

bool isTransportFailure(const std::exception& e) {
  return std::string(e.what()).rfind(kTransportFailure, 0) == 0;
}

// Asks `question` of the module; only that it is answered counts.
void ask(VQ::VQProxy& proxy, const std::string& question) {
  if (question == kGetActiveCamera) {
    proxy.call<int>(kGetActiveCamera);
  } else {
    proxy.call<int, int>(kGetParam, kResolutionParameter);
  }
}

std::string portText(int port) { return "VQVideoDevice at port " + std::to_string(port); }

}  // namespace

// Runs on a worker of the library's broker, never on the host's thread; the
// host looks at its outcome and, once it is known, takes its proxy back.
class VideoDeviceProbe : public VQ::VQTask {
 public:
  enum Outcome { kWaiting, kAnswered, kGone };

  VideoDeviceProbe(boost::shared_ptr<VQ::VQProxy> proxy, int port, std::string question,
                   Clock::duration pause)
      : probeProxy(std::move(proxy)),
        probePort(port),
        probeQuestion(std::move(question)),
        firstPause(pause) {}

  void run() override {
    if (!pauseFor(firstPause)) return;
    while (!abandoned) {
      const Clock::time_point deadline = Clock::now() + VQ::kCameraMemberBudget;
      const VQ::VQCallDeadline bound(deadline);
      try {
        if (!probeProxy) probeProxy = makeVideoDeviceProxy(probePort);
        ask(*probeProxy, probeQuestion);
        result.store(kAnswered, std::memory_order_release);
        return;
      } catch (const std::exception& e) {
        if (!ranOutOfTime(deadline)) {
          // Refused or reset: nothing listens any more. An error answer is an answer.
          if (isTransportFailure(e)) probeProxy.reset();
          result.store(probeProxy ? kAnswered : kGone, std::memory_order_release);
          return;
        }
      }
      if (!pauseFor(kProbeRetryPause)) return;
    }
  }

  void exitTask() override { abandoned = true; }

  int outcome() const { return result.load(std::memory_order_acquire); }
  // Only once the outcome is known.
  boost::shared_ptr<VQ::VQProxy> takeProxy() { return std::move(probeProxy); }

 private:
  bool pauseFor(Clock::duration pause) {
    const Clock::time_point until = Clock::now() + pause;
    while (!abandoned && Clock::now() < until) std::this_thread::sleep_for(kProbeTick);
    return !abandoned;
  }

  boost::shared_ptr<VQ::VQProxy> probeProxy;
  const int probePort;
  const std::string probeQuestion;
  const Clock::duration firstPause;
  std::atomic<bool> abandoned{false};
  std::atomic<int> result{kWaiting};
};

void HALCommunication::connectVideoDevice() {
  if (videoDevice) return;
  try {
    videoDevice = makeVideoDeviceProxy(brokerPort);
  } catch (const std::exception& e) {
    // Mostly the control software is not running yet; that is not worth a
    // line on every simulation step. One that takes the connection and does
    // not answer is another matter.
    if (failureOf(e) == CallFailure::TimedOut)
      videoDeviceLost(CallFailure::TimedOut, "getModuleByName");
  }
}

bool HALCommunication::videoDeviceReady() {
  if (probe) {
    const int outcome = probe->outcome();
    if (outcome == VideoDeviceProbe::kWaiting) return false;
    videoDevice = probe->takeProxy();
    probe.reset();
  }
  connectVideoDevice();
  if (!videoDevice || probe) return false;
  if (videoDeviceMissing) {
    videoDeviceMissing = false;
    VQ::writeLine(portText(brokerPort) + " answers again.");
  }
  return true;
}

HALCommunication::CallFailure HALCommunication::failureOf(const std::exception& e) const {
  if (ranOutOfTime(callDeadline)) return CallFailure::TimedOut;
  return isTransportFailure(e) ? CallFailure::Lost : CallFailure::Answered;
}

void HALCommunication::videoDeviceLost(CallFailure failure, const char* question) {
  if (!videoDeviceMissing) {
    videoDeviceMissing = true;
    const std::string reason = failure == CallFailure::TimedOut
                                   ? std::string("no answer to ") + question + " within 10 seconds"
                                   : std::string("the connection failed");
    VQ::writeLine("Lost " + portText(brokerPort) + ": " + reason +
                  ". The camera calls answer \"\", 0 and false until it is reached again.");
  }
  if (failure != CallFailure::TimedOut) {
    // Made afresh when it is back: it may come back elsewhere.
    videoDevice.reset();
    return;
  }
  unansweredQuestion = question;
  const int shift = std::min(timeoutsInARow++, kLongestProbePauseShift);
  const std::string again =
      question == std::string(kGetActiveCamera) ? kGetActiveCamera : kGetParam;
  const auto next = boost::make_shared<VideoDeviceProbe>(videoDevice, brokerPort, again,
                                                         kFirstProbePause * (1 << shift));
  next->setName("VQVideoDevice probe");
  next->setReleaseAfterRun(true);
  try {
    if (VQ::VQBrokerManager::getInstance()->getReservedBroker()->enqueueTask(next)) {
      probe = next;
      videoDevice.reset();
      return;
    }
  } catch (const std::exception&) {
  }
  // Without a probe the next member asks itself.
}

void HALCommunication::videoDeviceAnswered(std::initializer_list<const char*> asked) {
  for (const char* question : asked)
    if (unansweredQuestion == question) timeoutsInARow = 0;
}

void HALCommunication::stopProbe() {
  if (probe) probe->exitTask();
}

const std::string HALCommunication::activeCamera() {
  callDeadline = Clock::now() + VQ::kCameraMemberBudget;
  const VQ::VQCallDeadline bound(callDeadline);
  if (!videoDeviceReady()) return std::string();
  int camera = 0;
  try {
    camera = videoDevice->call<int>(kGetActiveCamera);
    videoDeviceAnswered({kGetActiveCamera});
  } catch (const std::exception& e) {
    const CallFailure failure = failureOf(e);
    if (failure != CallFailure::Answered) {
      videoDeviceLost(failure, kGetActiveCamera);
      return std::string();
    }
    printFailure("Could not get active camera.\n", e);
  }
  switch (camera) {
    case 0:
      return "CameraTop";
    case 1:
      return "CameraBottom";
    default:
      return std::string();
  }
}

int HALCommunication::cameraBufferSize() {
  callDeadline = Clock::now() + VQ::kCameraMemberBudget;
  const VQ::VQCallDeadline bound(callDeadline);
  // The host asks again: a size change may be named again.
  sizeChangeReported = false;
  announcedBytes = 0;
  if (!videoDeviceReady()) return 0;
  int resolution = 0;
  try {
    resolution = videoDevice->call<int, int>(kGetParam, kResolutionParameter);
    videoDeviceAnswered({kGetParam});
  } catch (const std::exception& e) {
    const CallFailure failure = failureOf(e);
    if (failure != CallFailure::Answered) {
      videoDeviceLost(failure, kGetParam);
      return 0;
    }
    printFailure("Could not get camera resolution.\n", e);
  }
  announcedBytes = imageBytes(resolution);
  return announcedBytes;
}

// The host hands the image without its length: it holds the size that
// cameraBufferSize() last answered, and no more is read of it. When the
// module asks for another size the image is not sent, and the host is told
// once to ask again.
bool HALCommunication::sendCameraSensorValue(const CameraSensor* /*sensor*/,
                                             const unsigned char* image) {
  callDeadline = Clock::now() + VQ::kCameraMemberBudget;
  const VQ::VQCallDeadline bound(callDeadline);
  if (!videoDeviceReady()) return false;
  const char* question = kGetParam;
  try {
    if (!image) throw std::invalid_argument("the image is a null pointer");
    const int bytes = imageBytes(videoDevice->call<int, int>(kGetParam, kResolutionParameter));
    const int again = imageBytes(videoDevice->call<int, int>(kGetParam, kResolutionParameter));
    if (bytes != announcedBytes || again != bytes) {
      if (!sizeChangeReported) {
        sizeChangeReported = true;
        VQ::writeLine("Could not send the camera image: VQVideoDevice expects " +
                      std::to_string(again) + " bytes and cameraBufferSize() answered " +
                      std::to_string(announcedBytes) + ". Ask cameraBufferSize() again.");
      }
      return false;
    }
    VQ::VQValue frame;
    frame.setBinary(image, bytes);

    // The size request is derived from the byte count: width and height in
    // 4:3, s = sqrt(bytes), height = s / 2.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(bytes)));
    const int height = side / 2;
    const int width = height * 4 / 3;
    question = kSetSize;
    if (!videoDevice->call<bool, int, int>(kSetSize, width, height)) return false;

    question = kPutImage;
    VQ::VQValue answer = videoDevice->genericCall(kPutImage, std::move(frame));
    videoDeviceAnswered({kGetParam, kSetSize, kPutImage});
    // Read as the writable bool: no result is false, an Int its lowest byte.
    return static_cast<bool&>(answer);
  } catch (const std::exception& e) {
    const CallFailure failure = failureOf(e);
    if (failure != CallFailure::Answered) {
      videoDeviceLost(failure, question);
      return false;
    }
    printFailure(
        "Could not reach VQVideoDevice. Are you sur you have selected the SimulatorCam in "
        "VideoInput.xml? \n",
        e);
    return false;
  }
}

}  // namespace Sim

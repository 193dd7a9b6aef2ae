/*
 * Answers four bound methods and keeps the state they share, the current resolution, the last
 * accepted size and the counts, behind one mutex. A caller asks for the resolution, requests the
 * matching size and then sends images; a change of resolution cancels the accepted size, so that
 * order starts again. Trace lines take the same mutex as the state, so a method has to let go of
 * it before it traces.
 */
#include "videodevice.hxx"

#include <chrono>
#include <iostream>

namespace ControlSoftware {

namespace {

const char kModuleName[] = "VQVideoDevice";
// A held answer is given at the latest after this, so that a stand-in left
// holding still ends.
constexpr auto kLongestHold = std::chrono::seconds(120);

}  // namespace

// The starting resolution gets a field of its own because deviceSettings is const while the
// resolution moves on. The declareParameter and declareReturn calls name no method, so keep each
// group together, from declareMethod to bindMember.
VideoDevice::VideoDevice(boost::shared_ptr<VQ::VQBroker> broker, const Settings& settings)
    : VQ::VQModule(broker, kModuleName),
      deviceSettings(settings),
      deviceResolution(settings.resolution) {
  setModuleDescription("Stand-in video device: takes the simulator's camera images.");

  declareMethod("getActiveCamera", kModuleName, "The camera whose images are expected.");
  declareReturn("camera", "0 top, 1 bottom");
  bindMember(this, &VideoDevice::getActiveCamera);

  declareMethod("getParam", kModuleName, "The value of a camera parameter.");
  declareParameter("parameter", "14: the resolution");
  declareReturn("value", "the resolution: 0 160x120, 1 320x240, 2 640x480");
  bindMember(this, &VideoDevice::getParam);

  declareMethod("setSimCamInputSize", kModuleName, "The size of the images that will follow.");
  declareParameter("width", "pixels");
  declareParameter("height", "pixels");
  declareReturn("accepted", "true when the size matches the resolution");
  bindMember(this, &VideoDevice::setSimCamInputSize);

  declareMethod("putImage", kModuleName, "One image, 3 bytes a pixel.");
  declareParameter("image", "binary");
  declareReturn("accepted", "true when the image has the size last accepted");
  bindMember(this, &VideoDevice::putImage);
}

int VideoDevice::getActiveCamera() {
  holdIfAsked("getActiveCamera");
  trace("getActiveCamera -> " + std::to_string(deviceSettings.camera));
  return deviceSettings.camera;
}

int VideoDevice::getParam(const int& parameter) {
  holdIfAsked("getParam");
  // No other parameter is kept: they read as 0.
  const int value = parameter == kResolutionParameter ? resolution() : 0;
  trace("getParam " + std::to_string(parameter) + " -> " + std::to_string(value));
  return value;
}

bool VideoDevice::setSimCamInputSize(const int& width, const int& height) {
  holdIfAsked("setSimCamInputSize");
  int expectedWidth = 0;
  int expectedHeight = 0;
  // At resolution 1 this gives 320 x 240, so a request for that size is accepted and
  // requestedBytes becomes 320 * 240 * 3 = 230400. A refused request leaves the size accepted
  // before in force.
  frameSize(resolution(), expectedWidth, expectedHeight);
  const bool accepted =
      !deviceSettings.refuseSizes && width == expectedWidth && height == expectedHeight;
  if (accepted) {
    std::lock_guard<std::mutex> guard(mutex);
    requestedBytes = width * height * 3;
  }
  trace("setSimCamInputSize " + std::to_string(width) + " " + std::to_string(height) + " -> " +
        (accepted ? "true" : "false"));
  return accepted;
}

bool VideoDevice::putImage(const VQ::VQValue& image) {
  holdIfAsked("putImage");
  const bool binary = image.getType() == VQ::VQValue::TypeBinary;
  // The size is asked of binary values alone; -1 stands for the other types, which are refused
  // below.
  const int size = binary ? image.getSize() : -1;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    accepted = binary && requestedBytes >= 0 && size == requestedBytes;
    if (accepted) {
      ++deviceStatistics.frames;
      deviceStatistics.bytes += size;
      // An image of 0 bytes can be accepted, after a 0 x 0 request, and then adds nothing to the
      // checksum.
      if (size > 0) checksum.add(image.getBinaryData(), static_cast<std::size_t>(size));
      // Refused images do not count here. With a cycle of 3 the third accepted image moves the
      // resolution on, and a fourth is refused until a new size has been accepted.
      if (deviceSettings.cycle > 0 && ++framesAtResolution >= deviceSettings.cycle)
        moveToNextResolution();
    } else {
      ++deviceStatistics.refused;
    }
  }
  trace("putImage " + (binary ? std::to_string(size) : VQ::VQValue::TypeToString(image.getType())) +
        " -> " + (accepted ? "true" : "false"));
  return accepted;
}

void VideoDevice::moveToNextResolution() {
  framesAtResolution = 0;
  // Runs 0, 1, 2 and back to 0; a value outside that range, such as 7 or -1, also goes to 0.
  deviceResolution = deviceResolution >= 0 && deviceResolution < 2 ? deviceResolution + 1 : 0;
  requestedBytes = -1;  // the next image needs a new size request
}

void VideoDevice::nextResolution() {
  int now = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    moveToNextResolution();
    // Read under the same lock as the move, so the trace shows the resolution this call set.
    now = deviceResolution;
  }
  trace("resolution -> " + std::to_string(now));
}

int VideoDevice::resolution() const {
  std::lock_guard<std::mutex> guard(mutex);
  return deviceResolution;
}

VideoDevice::Statistics VideoDevice::statistics() const {
  std::lock_guard<std::mutex> guard(mutex);
  Statistics copy = deviceStatistics;
  // The checksum text is made for the copy; the member's own text field is not filled.
  copy.checksum = checksum.text();
  return copy;
}

void VideoDevice::release() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Set under the mutex, so a held call cannot miss the change between testing the flag and
    // going to sleep.
    isReleased = true;
  }
  released.notify_all();
}

void VideoDevice::frameSize(int resolution, int& width, int& height) {
  switch (resolution) {
    case 0:
      width = 160, height = 120;
      break;
    case 1:
      width = 320, height = 240;
      break;
    case 2:
      width = 640, height = 480;
      break;
    default:
      width = 0, height = 0;
      break;
  }
}

// Callers must not hold the mutex: both the trace line and the wait lock it.
void VideoDevice::holdIfAsked(const char* method) {
  if (deviceSettings.hangIn != method) return;
  trace(std::string(method) + " held");
  std::unique_lock<std::mutex> lock(mutex);
  // The wait gives up the mutex, so other calls go on meanwhile. It returns at once when release()
  // has already run, and after the time limit the method answers as usual.
  released.wait_for(lock, kLongestHold, [this] { return isReleased; });
}

void VideoDevice::trace(const std::string& line) {
  if (deviceSettings.trace) say(line);
}

void VideoDevice::say(const std::string& line) {
  std::lock_guard<std::mutex> guard(mutex);
  std::cout << line << std::endl;
}

}  // namespace ControlSoftware

// The camera road: images do not cross the shared table but go, as remote
// method calls, to the control software's "VQVideoDevice" module, found through
// the control software's broker at the interface's port. Everything runs on
// the host's calling thread, one round trip per remote call.

#include "halcommunication.hxx"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>

#include <vqcommon/vqproxy.hxx>
#include <vqerrors/writeline.hxx>
#include <vqvalue/vqvalue.hxx>

namespace Sim {

namespace {

const char kVideoDeviceModule[] = "VQVideoDevice";
// The proxy normalises the loopback's host name for the module question and
// sends its later calls to the host name as given.
const char kLocalHostName[] = "localhost";
// A control software that accepts the connection and never answers must not
// hold the host's thread for ever: each remote call of the camera road gives
// up after this many seconds (connect, send and receive alike), and the next
// camera call tries again.
constexpr int kVideoDeviceTimeoutSeconds = 10;
constexpr int kResolutionParameter = 14;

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

}  // namespace

void HALCommunication::connectVideoDevice() {
  if (videoDevice) return;
  try {
    videoDevice = boost::make_shared<VQ::VQProxy>(kVideoDeviceModule, kLocalHostName, brokerPort, 0,
                                                  kVideoDeviceTimeoutSeconds);
  } catch (const std::exception&) {
    // Mostly the control software is not running yet; that is not worth a
    // line on every simulation step.
  }
}

const std::string HALCommunication::activeCamera() {
  connectVideoDevice();
  if (!videoDevice) return std::string();
  int camera = 0;
  try {
    camera = videoDevice->call<int>("getActiveCamera");
  } catch (const std::exception& e) {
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
  connectVideoDevice();
  if (!videoDevice) return 0;
  int resolution = 0;
  try {
    resolution = videoDevice->call<int, int>("getParam", kResolutionParameter);
  } catch (const std::exception& e) {
    printFailure("Could not get camera resolution.\n", e);
  }
  return imageBytes(resolution);
}

// The host hands the image without its length: it must hold
// cameraBufferSize() bytes, the size the module asks for right now.
bool HALCommunication::sendCameraSensorValue(const CameraSensor* /*sensor*/,
                                             const unsigned char* image) {
  connectVideoDevice();
  if (!videoDevice) return false;
  try {
    if (!image) throw std::invalid_argument("the image is a null pointer");
    VQ::VQValue frame;
    frame.setBinary(image, cameraBufferSize());

    // The size request is derived from the byte count: width and height in
    // 4:3, s = sqrt(bytes), height = s / 2.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(cameraBufferSize())));
    const int height = side / 2;
    const int width = height * 4 / 3;
    if (!videoDevice->call<bool, int, int>("setSimCamInputSize", width, height)) return false;

    VQ::VQValue answer = videoDevice->genericCall("putImage", std::move(frame));
    // Read as the writable bool: no result is false, an Int its lowest byte.
    return static_cast<bool&>(answer);
  } catch (const std::exception& e) {
    printFailure(
        "Could not reach VQVideoDevice. Are you sur you have selected the SimulatorCam in "
        "VideoInput.xml? \n",
        e);
    return false;
  }
}

}  // namespace Sim

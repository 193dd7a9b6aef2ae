#pragma once
// What the camera tests share: the stand-in's video device in a second
// process on a port of its own, an interface on that port, the frames a host
// would send and their checksums, and a host buffer that ends where an
// inaccessible page begins, so that a read past its end faults at once.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framechecksum.hxx"
#include "videostandin.hxx"
#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

namespace VQ {
namespace test {

using Clock = std::chrono::steady_clock;

inline const std::string kSendFailed =
    "Could not reach VQVideoDevice. Are you sur you have selected the SimulatorCam in "
    "VideoInput.xml? \n"
    "The error message was ";
inline const char kLostLine[] = "Lost VQVideoDevice at port ";
inline const char kBackLine[] = " answers again.";
inline const char kSizeChangeLine[] = "Could not send the camera image: VQVideoDevice expects ";
// Bounds the stand-in's life should a test lose it.
inline const std::vector<std::string> kStandInBase = {"--trace", "--seconds", "100"};
constexpr int kConnectAttempts = 5;

inline std::vector<unsigned char> imageOf(int bytes, int seed) {
  std::vector<unsigned char> image(static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<unsigned char>(i * 7 + seed);
  return image;
}

inline std::string checksumOf(const std::vector<unsigned char>& image) {
  VQ::test::FrameChecksum checksum;
  checksum.add(image.data(), image.size());
  return checksum.text();
}

inline std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t count) {
  if (lines.size() < count) return lines;
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(count), lines.end());
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

inline std::vector<std::string> standInOptions(std::vector<std::string> options) {
  options.insert(options.end(), kStandInBase.begin(), kStandInBase.end());
  return options;
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `bytes` of the host's, the last of them just before a page that can be
// neither read nor written.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t bytes) : size(bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    mapped = (bytes + page - 1) / page * page + page;
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    start = static_cast<unsigned char*>(base);
    if (::mprotect(start + mapped - page, page, PROT_NONE) != 0) {
      ::munmap(base, mapped);
      throw std::runtime_error("mprotect failed");
    }
    bytesAt = start + mapped - page - bytes;
  }
  ~GuardedBuffer() { ::munmap(start, mapped); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Fills it with `image`, which must have its size.
  void fill(const std::vector<unsigned char>& image) {
    if (image.size() != size) throw std::logic_error("the image does not fit the buffer");
    std::copy(image.begin(), image.end(), bytesAt);
  }
  const unsigned char* data() const { return bytesAt; }

 private:
  std::size_t size;
  std::size_t mapped = 0;
  unsigned char* start = nullptr;
  unsigned char* bytesAt = nullptr;
};

class CameraRoad : public testing::Test {
 protected:
  CameraRoad() : model(kValidConfig), camera(model.add<Sim::CameraSensor>("CameraTop")) {}

  // The stand-in on a free port with `options`, then the interface on it.
  void start(const std::vector<std::string>& options) {
    video = VQ::test::VideoStandIn::onFreePort(VQ_CONTROL_SOFTWARE, standInOptions(options));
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

  // Polls `answers` every 50 ms for at most `seconds`; whether it held.
  template <class Answers>
  static bool within(double seconds, Answers answers) {
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) < seconds) {
      if (answers()) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  Sim::Model model;
  const Sim::CameraSensor& camera;
  std::unique_ptr<VQ::test::VideoStandIn> video;
  std::unique_ptr<Sim::HALInterface> hal;
};

}  // namespace test
}  // namespace VQ

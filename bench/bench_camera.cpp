// One camera frame at 160x120, 320x240 and 640x480, three ways, each against
// a server in another process on 127.0.0.1:
//   BM_SendCameraSensorValue  the library: Sim::HALInterface to the stand-in's
//                             video device (four remote calls through the
//                             library's broker);
//   BM_PlainSoap              the same four calls ("getParam" twice,
//                             "setSimCamInputSize", "putImage" with the frame
//                             as a DIME attachment) from a plain gSOAP 2.8
//                             client context to the same stand-in;
//   BM_RawTcpFloor            the floor for that work: three small round trips
//                             and one carrying the frame over a bare socket,
//                             the server checksumming the frame as the stand-in
//                             does.
// Times are wall-clock times per frame; "frames/s" is their inverse. The last
// lines give the library's time over each of the other two.
// BM_RetryWhileAbsent is one camera call while no control software listens:
// after the first call it costs a proxy and a refused connect, not a broker.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdsoap2.h>

#include "framechecksum.hxx"
#include "videostandin.hxx"
#include <examplerobot/camerapattern.hxx>
#include <examplerobot/examplerobot.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqzebsim/halinterface.hxx>

#include <rawtcp.hxx>

#include "benchfigures.hxx"

namespace {

using VQ::test::noDelay;
using VQ::test::receiveAll;
using VQ::test::sendAll;

struct Resolution {
  int answer;
  int width;
  int height;
  int bytes() const { return width * height * 3; }
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

const Resolution kResolutions[] = {{0, 160, 120}, {1, 320, 240}, {2, 640, 480}};

// ---- the stand-in, one per resolution, and an interface on each ----

struct CameraRig {
  explicit CameraRig(const Resolution& resolution)
      : video(VQ::test::VideoStandIn::onFreePort(
            VQ_CONTROL_SOFTWARE,
            {"--resolution", std::to_string(resolution.answer), "--seconds", "3600"})),
        hal(&robot.model, video->port()),
        frame(pattern.frame(resolution.bytes(), 1)) {}
  Example::ExampleRobot robot;
  std::unique_ptr<VQ::test::VideoStandIn> video;
  Sim::HALInterface hal;
  Example::CameraPattern pattern;
  std::vector<unsigned char> frame;
};

std::map<int, std::unique_ptr<CameraRig>> rigs;

CameraRig& rig(const Resolution& resolution) {
  std::unique_ptr<CameraRig>& entry = rigs[resolution.answer];
  if (!entry) entry = std::make_unique<CameraRig>(resolution);
  return *entry;
}

void BM_SendCameraSensorValue(benchmark::State& state, Resolution resolution) {
  CameraRig& r = rig(resolution);
  // The first camera call of the process starts the library's broker. The
  // host asks the size once: it stays for the whole run.
  if (r.hal.cameraBufferSize() != resolution.bytes() ||
      !r.hal.sendCameraSensorValue(r.robot.camera, r.frame.data())) {
    state.SkipWithError("the stand-in refused the frame");
    return;
  }
  for (auto _ : state)
    if (!r.hal.sendCameraSensorValue(r.robot.camera, r.frame.data())) {
      state.SkipWithError("a frame was refused");
      break;
    }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * resolution.bytes());
}

void BM_RetryWhileAbsent(benchmark::State& state) {
  Example::ExampleRobot robot;
  Sim::HALInterface hal(&robot.model, VQ::test::VideoStandIn::freePort());
  hal.activeCamera();  // the process's broker, if no run before made it
  for (auto _ : state) benchmark::DoNotOptimize(hal.activeCamera());
}

// ---- the plain gSOAP client: one context, the generated call, no broker ----

class PlainSoapClient {
 public:
  explicit PlainSoapClient(int port)
      : soap_(soap_new1(SOAP_IO_KEEPALIVE)), endpoint_("http://127.0.0.1:" + std::to_string(port)) {
    soap_->socket_flags = MSG_NOSIGNAL;
    soap_->bind_flags = SO_REUSEADDR;
    soap_->max_keep_alive = -1;
    soap_->connect_timeout = soap_->recv_timeout = soap_->send_timeout = 10;
  }
  ~PlainSoapClient() {
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
  }
  PlainSoapClient(const PlainSoapClient&) = delete;
  PlainSoapClient& operator=(const PlainSoapClient&) = delete;

  // The result of a served call: the answer is [0, result].
  VQ::VQValue call(const char* method, const VQ::VQValue& args) {
    VQ::vqbroker__callZebkoResponse response;
    if (VQ::soap_call_vqbroker__callZebko(soap_, endpoint_.c_str(), "", "VQVideoDevice", method,
                                          args, response) != SOAP_OK)
      throw std::runtime_error(std::string("plain gSOAP call of ") + method + " failed");
    VQ::VQValue result = response.return_.getSize() >= 2 ? response.return_[1] : VQ::VQValue();
    soap_destroy(soap_);
    soap_end(soap_);
    return result;
  }

  bool sendFrame(const Resolution& resolution, const std::vector<unsigned char>& frame) {
    VQ::VQValue param;
    param.arraySetSize(1);
    param[0] = 14;
    call("getParam", param);
    call("getParam", param);
    VQ::VQValue size;
    size.arraySetSize(2);
    size[0] = resolution.width;
    size[1] = resolution.height;
    if (!static_cast<bool>(call("setSimCamInputSize", size))) return false;
    // The body carries a placeholder; the frame goes as the attachment,
    // straight from the caller's buffer.
    const unsigned char placeholder = '1';
    VQ::VQValue image;
    image.arraySetSize(1);
    image[0].setBinary(&placeholder, 1);
    soap_set_dime(soap_);
    soap_set_dime_attachment(soap_,
                             reinterpret_cast<char*>(const_cast<unsigned char*>(frame.data())),
                             frame.size(), "application/octet-stream", "image", 0, nullptr);
    return static_cast<bool>(call("putImage", image));
  }

 private:
  struct soap* soap_;
  std::string endpoint_;
};

void BM_PlainSoap(benchmark::State& state, Resolution resolution) {
  CameraRig& r = rig(resolution);
  PlainSoapClient client(r.video->port());
  try {
    for (auto _ : state)
      if (!client.sendFrame(resolution, r.frame)) {
        state.SkipWithError("a frame was refused");
        break;
      }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * resolution.bytes());
}

// ---- the raw TCP floor: length-prefixed messages, a 16-byte answer ----

constexpr std::size_t kSmallRequest = 64;
constexpr std::size_t kAnswer = 16;

// The floor's server, in a child process: answers every message, and
// checksums each one as the stand-in does its images.
[[noreturn]] void serveFloor(int listener) {
  VQ::test::FrameChecksum checksum;
  std::vector<unsigned char> buffer;
  const char answer[kAnswer] = {};
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) ::_exit(0);
    noDelay(fd);
    std::uint32_t length = 0;
    while (receiveAll(fd, &length, sizeof length)) {
      buffer.resize(length);
      if (!receiveAll(fd, buffer.data(), length)) break;
      checksum.add(buffer.data(), buffer.size());
      if (!sendAll(fd, answer, sizeof answer)) break;
    }
    ::close(fd);
  }
}

struct FloorServer {
  pid_t pid = -1;
  int port = 0;
};

FloorServer floorServer;

// Forked before the benchmark starts any thread.
void startFloorServer() {
  const int listener = VQ::test::listenOnLoopback(4, floorServer.port);
  if (listener < 0) throw std::runtime_error("the floor's server cannot listen");
  floorServer.pid = ::fork();
  if (floorServer.pid < 0) throw std::runtime_error("cannot fork the floor's server");
  if (floorServer.pid == 0) serveFloor(listener);
  ::close(listener);
}

void stopFloorServer() {
  if (floorServer.pid <= 0) return;
  ::kill(floorServer.pid, SIGTERM);
  ::waitpid(floorServer.pid, nullptr, 0);
}

void BM_RawTcpFloor(benchmark::State& state, Resolution resolution) {
  CameraRig& r = rig(resolution);
  const int fd = VQ::test::connectToLoopback(floorServer.port);
  if (fd < 0) {
    state.SkipWithError("cannot reach the floor's server");
    return;
  }
  noDelay(fd);
  unsigned char small[sizeof(std::uint32_t) + kSmallRequest] = {};
  const std::uint32_t smallLength = kSmallRequest;
  std::memcpy(small, &smallLength, sizeof smallLength);
  const std::uint32_t frameLength = static_cast<std::uint32_t>(r.frame.size());
  char answer[kAnswer];
  bool ok = true;
  for (auto _ : state) {
    for (int i = 0; i < 3 && ok; ++i)
      ok = sendAll(fd, small, sizeof small) && receiveAll(fd, answer, sizeof answer);
    ok = ok && sendAll(fd, &frameLength, sizeof frameLength) &&
         sendAll(fd, r.frame.data(), r.frame.size()) && receiveAll(fd, answer, sizeof answer);
    if (!ok) {
      state.SkipWithError("the floor's server went away");
      break;
    }
  }
  ::close(fd);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * resolution.bytes());
}

// ---- the ratios, from the runs' own figures ----

// The library's time a frame next to its counterparts', each run's own.
void printRatios(const VQ::bench::FiguresReporter& figures) {
  for (const Resolution& resolution : kResolutions) {
    const std::string suffix = "/" + resolution.name() + "/real_time";
    const auto* library = figures.find("BM_SendCameraSensorValue" + suffix);
    const auto* plain = figures.find("BM_PlainSoap" + suffix);
    const auto* floor = figures.find("BM_RawTcpFloor" + suffix);
    if (!library) continue;
    std::printf("%s: library %.3f ms a frame", resolution.name().c_str(), library->seconds * 1e3);
    if (plain) std::printf(", %.2fx plain gSOAP", library->seconds / plain->seconds);
    if (floor) std::printf(", %.2fx the raw TCP floor", library->seconds / floor->seconds);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    startFloorServer();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_camera: %s\n", e.what());
    return 1;
  }
  for (const Resolution& resolution : kResolutions) {
    const std::string suffix = "/" + resolution.name();
    benchmark::RegisterBenchmark(("BM_SendCameraSensorValue" + suffix).c_str(),
                                 BM_SendCameraSensorValue, resolution)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_PlainSoap" + suffix).c_str(), BM_PlainSoap, resolution)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_RawTcpFloor" + suffix).c_str(), BM_RawTcpFloor, resolution)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_RetryWhileAbsent", BM_RetryWhileAbsent)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  // Colours only on a terminal.
  VQ::bench::FiguresReporter reporter(::isatty(STDOUT_FILENO)
                                          ? benchmark::ConsoleReporter::OO_Defaults
                                          : benchmark::ConsoleReporter::OO_Tabular);
  int status = 0;
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_camera: %s\n", e.what());
    status = 1;
  }
  rigs.clear();
  stopFloorServer();
  benchmark::Shutdown();
  return status;
}

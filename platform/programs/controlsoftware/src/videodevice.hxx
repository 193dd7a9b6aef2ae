#pragma once
// The stand-in's "VQVideoDevice" module: what the camera road of the host
// talks to. It answers which camera is active and the resolution it was
// started with, accepts the one image size that matches that resolution, and
// takes images of exactly the size last accepted, counting them and keeping a
// running checksum of their bytes. It can move on to the next resolution
// after a number of images, as when the user changes the camera's setting;
// for tests it can refuse every size, or hold one method's answer back until
// it is released.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include <vqcommon/vqmodule.hxx>
#include <vqvalue/vqvalue.hxx>

#include "framechecksum.hxx"

namespace ControlSoftware {

class VideoDevice : public VQ::VQModule {
 public:
  struct Settings {
    int camera = 0;      // getActiveCamera's answer
    int resolution = 0;  // getParam(14)'s first answer
    int cycle = 0;       // > 0: after that many images, the next of 0, 1, 2
    bool refuseSizes = false;
    std::string hangIn;  // a method that answers only once released
    bool trace = false;  // one line on standard output per call
  };

  struct Statistics {
    long frames = 0;  // images taken
    long long bytes = 0;
    long refused = 0;  // images whose size was not the one last accepted
    std::string checksum;
  };

  static constexpr int kResolutionParameter = 14;

  VideoDevice(boost::shared_ptr<VQ::VQBroker> broker, const Settings& settings);

  int getActiveCamera();
  int getParam(const int& parameter);
  bool setSimCamInputSize(const int& width, const int& height);
  bool putImage(const VQ::VQValue& image);

  Statistics statistics() const;
  // The next of 0, 1, 2, as after `cycle` images: the next image needs a new
  // size request.
  void nextResolution();
  // Lets a held method answer, now and from now on.
  void release();
  // One line on standard output, never in the middle of a trace line.
  void say(const std::string& line);

 private:
  // Width and height in pixels of a resolution answer; 0 x 0 for one that
  // names no size.
  static void frameSize(int resolution, int& width, int& height);
  void holdIfAsked(const char* method);
  void trace(const std::string& line);

  int resolution() const;
  // Under the mutex.
  void moveToNextResolution();

  const Settings deviceSettings;
  mutable std::mutex mutex;
  std::condition_variable released;
  bool isReleased = false;
  int deviceResolution;
  long framesAtResolution = 0;
  int requestedBytes = -1;  // none accepted yet
  Statistics deviceStatistics;
  VQ::test::FrameChecksum checksum;
};

}  // namespace ControlSoftware

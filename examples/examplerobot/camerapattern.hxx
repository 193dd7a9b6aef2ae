#pragma once
// The example robot's camera image: a moving test pattern (colour ramps that
// slide a few pixels each frame, so that no two frames are alike), three
// bytes a pixel, in 4:3, at whatever size the control software asks for.

#include <vector>

namespace Example {

class CameraPattern {
 public:
  // Frame `index` of `bytes` bytes (57600, 230400 or 921600; any other count
  // gives a frame of that many bytes without a picture). The reference stays
  // valid until the next call.
  const std::vector<unsigned char>& frame(int bytes, int index);

 private:
  std::vector<unsigned char> image;
};

}  // namespace Example

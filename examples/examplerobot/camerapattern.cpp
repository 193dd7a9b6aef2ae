/*
 * Fills one reused buffer with colour ramps that shift with the frame index, working the picture's
 * size back from the byte count.
 */
#include "camerapattern.hxx"

#include <cmath>

namespace Example {

const std::vector<unsigned char>& CameraPattern::frame(int bytes, int index) {
  image.assign(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, 0);
  // Width and height from the byte count: 3 bytes a pixel, 4:3.
  const int width = static_cast<int>(std::lround(std::sqrt(bytes * 4.0 / 9.0)));
  const int height = width * 3 / 4;
  // 57600 gives 160 by 120 and passes; 1000 gives 21 by 15, or 945 bytes, and stays zeros.
  if (width * height * 3 != bytes) return image;
  unsigned char* pixel = image.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      *pixel++ = static_cast<unsigned char>(x + 3 * index);
      *pixel++ = static_cast<unsigned char>(y + 2 * index);
      *pixel++ = static_cast<unsigned char>((x + y) ^ index);
    }
  return image;
}

}  // namespace Example

#pragma once
// The running checksum of camera frames that the stand-in's video device keeps
// and that the example host, the tests and the benchmark compute beside it:
// both sides must agree on the bytes of every frame that was accepted, in
// order. FNV-1a taken over 64-bit words in the machine's byte order (both
// sides run on one host), then over the remaining bytes, so that a 640x480
// frame costs a fraction of a millisecond.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace VQ {
namespace test {

class FrameChecksum {
 public:
  void add(const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      mix(word);
    }
    for (; i < size; ++i) mix(data[i]);
  }

  std::uint64_t value() const { return hash; }

  // Sixteen hexadecimal digits.
  std::string text() const {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
  }

 private:
  void mix(std::uint64_t part) {
    hash ^= part;
    hash *= 0x100000001b3ull;
  }

  std::uint64_t hash = 0xcbf29ce484222325ull;
};

}  // namespace test
}  // namespace VQ

#pragma once
// Feeds a SOAP context from a text in memory, a few bytes per receive, so a
// reader meets the same block boundaries it meets on a slow socket.

#include "soapcontext.hxx"

#include <algorithm>
#include <cstring>
#include <string>

namespace VQ {
namespace test {

class MemoryInput {
 public:
  MemoryInput(struct soap* soap, std::string text, std::size_t blockSize)
      : inputText(std::move(text)), inputBlockSize(blockSize) {
    soap->user = this;
    soap->frecv = receive;
  }

  // Starts the text over, for one more message on the same context.
  void rewind() { offset = 0; }

 private:
  static size_t receive(struct soap* soap, char* buffer, size_t length) {
    MemoryInput& input = *static_cast<MemoryInput*>(soap->user);
    const std::size_t n =
        std::min({length, input.inputBlockSize, input.inputText.size() - input.offset});
    std::memcpy(buffer, input.inputText.data() + input.offset, n);
    input.offset += n;
    return n;
  }

  std::string inputText;
  std::size_t inputBlockSize;
  std::size_t offset = 0;
};

}  // namespace test
}  // namespace VQ

// Values built from arbitrary bytes, written by the value codec and read back
// from the parsed document and gathered in small blocks: whatever arrives
// differently from what was sent (Binary bytes aside, which travel as
// attachments) is a fault, and so is a refusal.

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "valueroads.hxx"
#include "vqexactvalue.hxx"

namespace {

// Takes the bytes of the input one value at a time; past their end every
// read gives zeros, so each input builds one finite tree.
class ValueBuilder {
 public:
  ValueBuilder(const uint8_t* data, size_t size) : data(data), size(size) {}

  VQ::VQValue value(int depth) {
    switch (byte() % 8) {
      case 0:
        return VQ::VQValue();
      case 1:
        return VQ::VQValue(byte() % 2 == 1);
      case 2:
        return VQ::VQValue(static_cast<int>(word()));
      case 3:
        return VQ::VQValue(floatValue());
      case 4:
        return VQ::VQValue(bytes());
      case 5: {
        VQ::VQValue object;
        VQ::VQValue binary;
        const std::string block = bytes();
        binary.setBinary(block.data(), static_cast<int>(block.size()));
        std::string base64;
        binary.encodeB64(base64);
        object.decodeB64Object(base64.c_str());
        return object;
      }
      case 6: {
        VQ::VQValue binary;
        const std::string block = bytes();
        binary.setBinary(block.data(), static_cast<int>(block.size()));
        return binary;
      }
      default: {
        VQ::VQValue array;
        array.arraySetSize(0);
        if (depth >= VQ::VQValue::kMaxArrayNesting) return array;
        const int count = byte() % 5;
        for (int i = 0; i < count; ++i) array.arrayPush(value(depth + 1));
        return array;
      }
    }
  }

  std::size_t blockSize() { return 1 + byte() % 64; }

 private:
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  // Text keeps a NaN only as the plain quiet NaN of its sign.
  float floatValue() {
    const uint32_t bits = word();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isnan(f)) {
      return std::signbit(f) ? -std::numeric_limits<float>::quiet_NaN()
                             : std::numeric_limits<float>::quiet_NaN();
    }
    return f;
  }
  std::string bytes() {
    std::string text(byte() % 32, '\0');
    for (char& c : text) c = static_cast<char>(byte());
    return text;
  }

  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

void check(const VQ::VQValue& sent, const char* road, const VQ::VQValue& got) {
  const std::string difference = VQ::test::firstDifference(sent, got);
  if (difference.empty()) return;
  std::fprintf(stderr, "%s: %s\n", road, difference.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ValueBuilder builder(data, size);
  const std::size_t blockSize = builder.blockSize();
  const VQ::VQValue value = builder.value(0);
  const VQ::VQValue expected = VQ::test::withPlaceholders(value);
  try {
    check(expected, "parsed document", VQ::test::throughParsedDocument(value));
    check(expected, "gathered", VQ::test::throughGatheringReader(value, blockSize));
  } catch (const VQ::VQError& error) {
    std::fprintf(stderr, "refused: %s\n", error.what());
    std::abort();
  }
  return 0;
}

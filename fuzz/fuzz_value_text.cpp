// The value parser reads text from the network: any bytes, with the length
// given and no terminating zero, must give a value or a VQ::VQError.

#include <vqvalue/vqvalue.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  try {
    VQ::VQValue::deduceType(text, length);
  } catch (const VQ::VQError&) {
  }
  VQ::VQValue value;
  try {
    value.unSerializeFromText(text, length);
  } catch (const VQ::VQError&) {
  }
  // Whatever was read must dump, copy and compare like any other value.
  const std::string dump = value.toString(1);
  const VQ::VQValue copy(value);
  if (copy.getType() != value.getType() || copy.toString(1) != dump) std::abort();
  return 0;
}

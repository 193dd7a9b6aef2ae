// The base64 decoder takes the text of SOAP items from the network; any text
// must decode, and what it gives must survive a round trip through the encoder.

#include <vqvalue/vqvalue.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VQ::VQValue decoded;
  decoded.decodeB64(text.c_str());
  std::string encoded;
  decoded.encodeB64(encoded);
  VQ::VQValue again;
  again.decodeB64Object(encoded.c_str());
  if (again.getSize() != decoded.getSize()) std::abort();
  for (int i = 0; i < decoded.getSize(); ++i)
    if (again.getBinaryData()[i] != decoded.getBinaryData()[i]) std::abort();
  return 0;
}

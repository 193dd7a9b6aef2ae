#pragma once
// Small helpers the module tests share: argument lists, binary values and the
// frame of usage texts (error texts come from the value library's support).

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqvaluebuilders.hxx>
#include <vqvaluetesting.hxx>

#include <functional>
#include <string>

namespace VQ {
namespace test {

const std::string kUsageBanner = "\n========================= Usage ============================\n";
const std::string kUsageFooter = "\n------------------------------------------------------------\n";

// A Binary value holding `bytes`.
inline VQValue binaryOf(const std::string& bytes) {
  VQValue value;
  value.setBinary(bytes.data(), static_cast<int>(bytes.size()));
  return value;
}

// The bytes of a Binary value, or a text saying what the value is instead.
inline std::string bytesOf(const VQValue& value) {
  if (value.getType() != VQValue::TypeBinary) return "not a Binary: " + value.toCompactString();
  if (value.getSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(value.getBinaryData()),
                     static_cast<std::size_t>(value.getSize()));
}

// `size` bytes that differ from their neighbours, starting from `seed`.
inline std::string bytePattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13);
  return bytes;
}

}  // namespace test
}  // namespace VQ

#pragma once
// Small helpers the module tests share: argument lists, error texts and the
// frame of usage texts.

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqvaluebuilders.hxx>

#include <functional>
#include <string>

namespace VQ {
namespace test {

const std::string kUsageBanner = "\n========================= Usage ============================\n";
const std::string kUsageFooter = "\n------------------------------------------------------------\n";

// The text of the VQError that `action` raises, or "no error".
inline std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const VQError& error) {
    return error.what();
  }
  return "no error";
}

// A Binary value holding `bytes`, and the bytes of one (or what it is instead).
inline VQValue binaryOf(const std::string& bytes) {
  VQValue value;
  value.setBinary(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  return value;
}
inline std::string bytesOf(const VQValue& value) {
  if (value.getType() != VQValue::TypeBinary) return "not a Binary: " + value.toCompactString();
  if (value.getSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(value.getBinaryData()),
                     static_cast<std::size_t>(value.getSize()));
}

}  // namespace test
}  // namespace VQ

#pragma once
// Helpers shared by the value tests: the text an expression throws.

#include <vqerrors/vqerror.hxx>

#include <string>

namespace VQ {
namespace testing {

// The full text of the VQ::VQError that `action` throws, or a note that none came.
template <typename Action>
std::string errorText(Action&& action) {
  try {
    action();
  } catch (const VQError& error) {
    return error.what();
  }
  return "<no VQError thrown>";
}

inline std::string valueError(const std::string& method, const std::string& description) {
  return VQError::format("VQValue", method, description);
}

}  // namespace testing
}  // namespace VQ

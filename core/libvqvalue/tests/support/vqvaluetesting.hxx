#pragma once
// What the tests of every library use to check a raised error: the text an
// action throws, and the frame of the value library's own errors.

#include <vqerrors/vqerror.hxx>

#include <string>

namespace VQ {
namespace test {

// The full text of the VQ::VQError that `action` throws, or "no error".
template <typename Action>
std::string errorText(Action&& action) {
  try {
    action();
  } catch (const VQError& error) {
    return error.what();
  }
  return "no error";
}

inline std::string valueError(const std::string& method, const std::string& description) {
  return VQError::format("VQValue", method, description);
}

}  // namespace test
}  // namespace VQ

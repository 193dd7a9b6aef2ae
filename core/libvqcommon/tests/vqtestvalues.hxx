#pragma once
// Small helpers the module tests share: argument lists, error texts and the
// frame of usage texts.

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <functional>
#include <initializer_list>
#include <string>

namespace VQ {
namespace test {

const std::string kUsageBanner = "\n========================= Usage ============================\n";
const std::string kUsageFooter = "\n------------------------------------------------------------\n";

inline VQValue arrayOf(std::initializer_list<VQValue> elements) {
  VQValue array;
  array.arraySetSize(0);
  for (const VQValue& element : elements) array.arrayPush(element);
  return array;
}

// The text of the VQError that `action` raises, or "no error".
inline std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const VQError& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace test
}  // namespace VQ
